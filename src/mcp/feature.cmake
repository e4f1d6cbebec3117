target_link_libraries(q_mcp PUBLIC q_agent)
