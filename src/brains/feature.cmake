# The brain installer unpacks the model server's release with the system's libarchive.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(q_brains PUBLIC PkgConfig::LIBARCHIVE)
# Where the model server's Linux release is fetched from; QUORINS_BRAIN_BASE at run time
# overrides it.
set(QUORINS_BRAIN_BASE "https://ollama.com" CACHE STRING "The local model server's release site")
target_compile_definitions(q_brains PRIVATE QUORINS_BRAIN_BASE_DEFAULT="${QUORINS_BRAIN_BASE}")
