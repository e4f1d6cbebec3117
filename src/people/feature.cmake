target_link_libraries(q_people PUBLIC q_memory q_placement q_chat q_settings)
