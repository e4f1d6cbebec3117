target_link_libraries(q_app PUBLIC q_agent q_aiapps q_links q_drop q_memory q_people q_pins q_backup q_safe q_voicekey q_brains q_jobs q_placement q_covers q_chat q_settings q_account q_play)
