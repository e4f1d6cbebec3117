// Assembly of the desktop app and its start-up hook.
#include "app/app.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "account/account.h"
#include "agent/agent.h"
#include "aiapps/aiapps.h"
#include "backup/backup.h"
#include "brains/brains.h"
#include "brains/install.h"
#include "chat/chat.h"
#include "covers/covers.h"
#include "drop/downloads.h"
#include "drop/drop.h"
#include "jobs/jobs.h"
#include "links/links.h"
#include "memory/memory.h"
#include "people/people.h"
#include "pins/pins.h"
#include "placement/placement.h"
#include "platform/graphics.h"
#include "platform/platform.h"
#include "play/play.h"
#include "safe/safe.h"
#include "settings/settings.h"
#include "shell/gtk_app.h"
#include "voicekey/voicekey.h"

namespace q::app {

shell::Status setup_app(shell::AppApi& app, covers::HitState& hits) {
  if (!app.has_window("main")) return std::string("there is no window main");
  backup::allow_backup_places(app);
  if (auto err = placement::fit_window_to_monitor(app, "main")) return err;
  // Click-through until the page reports where the bot is.
  if (auto err = app.set_ignore_cursor_events("main", true)) return err;
  placement::send_window_request(app, "main");
  platform::TrayOptions tray{"quorins", "Quorins", default_window_icon(), {{"quit", "Quit Quorins"}}};
  if (auto err = platform::show_tray(tray, [&app](const std::string& id) {
        if (id == "quit") app.exit(0);
      }))
    return err;
  if (auto err = covers::start_cursor_watch(app, hits)) return err;
  // An installed local brain starts with the app, as it would at login elsewhere; nothing waits.
  std::thread([places = brains::brain_places(app.under_test())] { brains::start_installed_brain(places); }).detach();
  return std::nullopt;
}

namespace {

// The pages' downloads go to the person's Download folder under a free name.
shell::App::Downloads page_downloads() {
  return {
      [] {
        auto folder = drop::download_folder();
        if (!folder) return shell::Outcome<std::string>::fail(drop::kNoFoldersText);
        auto part = drop::start_download(*folder);
        if (!part.ok()) return shell::Outcome<std::string>::fail(part.error);
        return shell::Outcome<std::string>::ok(part.path.string());
      },
      [](const std::string& part, const std::string& suggested) {
        auto kept = drop::keep_download(part, suggested);
        if (!kept.ok()) std::fprintf(stderr, "Quorins: a download stays unnamed: %s\n", kept.error.c_str());
      },
      [](const std::string& part) { drop::drop_download(part); },
  };
}

}  // namespace

void assemble_app(shell::App& app) {
  try {
    // Its outcome is ignored; nothing waits for it.
    std::thread(links::register_url_scheme).detach();
    auto& states = app.states();
    voicekey::manage_voice_states(states, app);  // the global-shortcut facility with on_talk_key
    agent::create_agent_states(states);          // Pending
    jobs::manage_job_states(states);             // Jobs
    drop::manage_drop_states(states);            // Drops

    auto& d = app.dispatcher();
    register_inline_commands(d);  // open_page, start_with_windows; quit is the shell's
    covers::register_covers_commands(d);  // set_hit and the screen commands
    agent::register_agent_commands(d);
    aiapps::register_aiapps_commands(d);  // connect_agent, copy_agent_setup, copy_connect_note, ai_apps
    links::register_link_commands(d);
    drop::register_drop_commands(d);
    memory::register_memory_commands(d);
    people::register_people_commands(d);
    pins::register_pins_commands(d);  // show_pins
    play::register_play_commands(d);  // sticker_copy
    settings::register_settings_commands(d);  // keep_setting, kept_settings
    backup::register_backup_commands(d);
    safe::register_safe_commands(d);
    voicekey::register_voice_commands(d);
    brains::register_brain_commands(d);  // local_ai, foundry_port, give_brain, stop_brain_install
    chat::register_chat_commands(d);     // chat_window
    jobs::register_job_commands(d);
    account::register_account_commands(d, site_base());  // google_sign_in, run_update

    app.set_site_base(site_base());
    app.set_model_base(model_base());
    app.set_relay_url(relay_url());
    app.set_play_bases(radio_mirrors(), alerts_base(), video_base());
    app.set_software_gl(platform::software_gl());
    app.set_setup([](shell::App& a) { return setup_app(a, a.states().get<covers::HitState>()); });
    covers::manage_hit_state(states);  // HitState
    memory::manage_memory(states);  // Memory
    settings::manage_kept_settings(states);  // KeptSettings
    app.set_exit_hook(agent::agent_exit_cleanup);
    app.set_downloads(page_downloads());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Quorins failed to start: %s\n", e.what());
    platform::end_process(101);
  }
}

}  // namespace q::app
