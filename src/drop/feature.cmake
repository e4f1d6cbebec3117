target_link_libraries(q_drop PUBLIC q_agent)
