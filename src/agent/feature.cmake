target_link_libraries(q_agent PUBLIC q_links)
