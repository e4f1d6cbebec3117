target_link_libraries(q_backup PUBLIC q_drop)
