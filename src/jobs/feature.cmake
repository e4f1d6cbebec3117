target_link_libraries(q_jobs PUBLIC q_drop q_safe q_aiapps)
