target_link_libraries(q_safe PUBLIC q_drop)
