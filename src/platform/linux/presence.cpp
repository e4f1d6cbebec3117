// The presence check on Linux: the person's login password, checked through PAM. The PAM
// service is "quorins" when the system has one of that name, else "login"; the environment
// variable QUORINS_PAM_SERVICE names another one.
#include "platform/presence.h"

#include <gtk/gtk.h>
#include <security/pam_appl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/texts.h"

namespace q::platform {

namespace {

// Wrong passwords allowed for one dialog; the third closes it.
constexpr int kTries = 3;

// The name selects a PAM configuration file, so only letters, digits, '-', '_' and '.' are
// accepted, and no leading dot. A value such as "a/b" is passed over and the choice continues as
// if the variable were unset.
std::string pam_service() {
  if (const char* v = std::getenv("QUORINS_PAM_SERVICE"); v && *v) {
    bool ok = true;
    for (const char* p = v; *p; ++p) {
      const char c = *p;
      ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.');
    }
    if (ok && v[0] != '.') return v;
  }
  std::error_code ec;
  // With the error_code overload a failed lookup counts as "not there" instead of throwing.
  if (std::filesystem::exists("/etc/pam.d/quorins", ec)) return "quorins";
  return "login";
}

// Takes the name from the passwd entry of the real user id, not from the environment. Empty means
// it could not be found.
std::string user_name() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_name) return out->pw_name;
  return {};
}

// PAM calls this from within pam_authenticate; `data` is the password pointer set in
// check_password(). On success PAM takes over the array and its strings and releases them with
// free, hence calloc and strdup. On failure `*resp` is left alone and everything made so far is
// released here.
int converse(int n, const pam_message** msg, pam_response** resp, void* data) {
  const std::string& password = *static_cast<const std::string*>(data);
  // Zeroed memory leaves `resp` null for messages that need no answer, and the cleanup loops rely
  // on that to tell which entries hold a password copy.
  auto* r = static_cast<pam_response*>(std::calloc(static_cast<size_t>(n), sizeof(pam_response)));
  if (!r) return PAM_BUF_ERR;
  for (int i = 0; i < n; ++i) {
    if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
      r[i].resp = ::strdup(password.c_str());
      if (!r[i].resp) {
        // Earlier prompts may already have their copy of the password, so each one is wiped before
        // it is freed.
        for (int j = 0; j < i; ++j) {
          if (r[j].resp) {
            ::explicit_bzero(r[j].resp, std::strlen(r[j].resp));
            std::free(r[j].resp);
          }
        }
        std::free(r);
        return PAM_BUF_ERR;
      }
    } else if (msg[i]->msg_style == PAM_PROMPT_ECHO_ON) {
      // Only the password is ours to give; the user name is set already.
      for (int j = 0; j < i; ++j) {
        if (r[j].resp) {
          ::explicit_bzero(r[j].resp, std::strlen(r[j].resp));
          std::free(r[j].resp);
        }
      }
      std::free(r);
      return PAM_CONV_ERR;
    }
  }
  *resp = r;
  return PAM_SUCCESS;
}

// Broken means that PAM could give no verdict. It ends the dialog with an error text and does not
// count as a wrong try.
enum class Check { Right, Wrong, Broken };

// Blocks until PAM has decided, so it runs on a worker thread. `error` is written only for Broken
// and must not be null.
Check check_password(const std::string& password, std::string* error) {
  const std::string user = user_name();
  if (user.empty()) {
    *error = "I can't tell who is logged in.";
    return Check::Broken;
  }
  // PAM keeps a bare pointer to the password, so the string must live until pam_end. The
  // const_cast only fits the void* field; converse() just reads it.
  const pam_conv conv{converse, const_cast<std::string*>(&password)};
  pam_handle_t* h = nullptr;
  int rc = ::pam_start(pam_service().c_str(), user.c_str(), &conv, &h);
  if (rc != PAM_SUCCESS) {
    *error = h ? ::pam_strerror(h, rc) : "PAM did not start";
    if (h) ::pam_end(h, rc);
    return Check::Broken;
  }
  // Tells PAM modules which display the request comes from; the check goes on if setting it fails.
  if (const char* d = std::getenv("DISPLAY"); d && *d) ::pam_set_item(h, PAM_TTY, d);
  rc = ::pam_authenticate(h, 0);
  Check out = Check::Right;
  // These codes are answers about the login and allow another try. Other failures, such as
  // PAM_AUTHINFO_UNAVAIL, become Broken with PAM's own text.
  if (rc == PAM_AUTH_ERR || rc == PAM_MAXTRIES || rc == PAM_CRED_INSUFFICIENT || rc == PAM_PERM_DENIED) {
    out = Check::Wrong;
  } else if (rc != PAM_SUCCESS) {
    *error = ::pam_strerror(h, rc);
    out = Check::Broken;
  }
  ::pam_end(h, rc);
  return out;
}

// State of one open question, shared by the window's holder, a running worker and its result. It
// can therefore outlive the window, and then its widget pointers must not be used: `finished`
// tells. Widgets are touched on the GTK thread only.
struct Dialog {
  GtkWidget* win = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* note = nullptr;
  GtkWidget* ok = nullptr;
  std::function<void(PresenceResult)> done;
  int wrong = 0;
  bool checking = false;
  bool finished = false;
};
using DialogRef = std::shared_ptr<Dialog>;

// By value: destroying the window frees the holder that the caller's reference may point into.
void finish(DialogRef d, PresenceResult result) {
  if (d->finished) return;
  // Set before the window is destroyed, so a callback set off by that returns at the check above.
  // `done` therefore runs at most once, after the window is gone.
  d->finished = true;
  GtkWidget* win = std::exchange(d->win, nullptr);
  if (win) gtk_widget_destroy(win);
  auto done = std::move(d->done);
  if (done) done(std::move(result));
}

void set_busy(const DialogRef& d, bool busy) {
  d->checking = busy;
  gtk_widget_set_sensitive(d->entry, !busy);
  gtk_widget_set_sensitive(d->ok, !busy);
}

// Carries a verdict from the worker to the GTK thread. It is allocated with new, and on_checked()
// takes ownership and deletes it.
struct Checked {
  DialogRef d;
  Check check;
  std::string error;
};

gboolean on_checked(gpointer data) {
  std::unique_ptr<Checked> c(static_cast<Checked*>(data));
  const DialogRef& d = c->d;
  // The person may have closed the dialog while PAM was working. The widgets are gone then and the
  // late verdict is dropped.
  if (d->finished) return G_SOURCE_REMOVE;
  // Must come before the focus call below, because an insensitive entry cannot take the focus.
  set_busy(d, false);
  switch (c->check) {
    case Check::Right: finish(d, {PresenceAnswer::Confirmed, {}}); break;
    case Check::Broken: finish(d, {PresenceAnswer::Broken, c->error}); break;
    case Check::Wrong:
      // The first and second wrong passwords ask again; at the third, 3 >= 3 ends the dialog with
      // the same answer as closing it.
      if (++d->wrong >= kTries) {
        finish(d, {PresenceAnswer::Cancelled, {}});
      } else {
        gtk_label_set_text(GTK_LABEL(d->note), "That password didn't work. Try again.");
        gtk_widget_grab_focus(d->entry);
      }
      break;
  }
  return G_SOURCE_REMOVE;
}

void submit(const DialogRef& d) {
  // Enter and the OK button both lead here, and `checking` keeps a second press from starting
  // another worker.
  if (d->finished || d->checking) return;
  // Copied first, because the returned text belongs to the entry and the next line clears it.
  std::string password = gtk_entry_get_text(GTK_ENTRY(d->entry));
  gtk_entry_set_text(GTK_ENTRY(d->entry), "");
  gtk_label_set_text(GTK_LABEL(d->note), "Checking…");
  set_busy(d, true);
  // PAM may take seconds (a wrong password waits on purpose); keep the event loop free.
  std::thread([d, password = std::move(password)]() mutable {
    // The captured `d` keeps the dialog state alive even if the window closes before PAM answers.
    auto* c = new Checked{d, Check::Broken, {}};
    c->check = check_password(password, &c->error);
    ::explicit_bzero(password.data(), password.size());
    // g_idle_add may be called from any thread and runs on_checked() in the main loop, where
    // widgets may be used.
    g_idle_add(on_checked, c);
  }).detach();
}

// `data` is the holder attached to the window, so it is valid only as long as the window is.
DialogRef& ref(gpointer data) { return *static_cast<DialogRef*>(data); }

void on_ok(GtkButton*, gpointer data) { submit(ref(data)); }
void on_activate(GtkEntry*, gpointer data) { submit(ref(data)); }
void on_cancel(GtkButton*, gpointer data) { finish(ref(data), {PresenceAnswer::Cancelled, {}}); }
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  finish(ref(data), {PresenceAnswer::Cancelled, {}});
  // TRUE stops GTK's default handler from destroying the window, which finish() has already done.
  return TRUE;
}
gboolean on_key(GtkWidget*, GdkEventKey* ev, gpointer data) {
  // FALSE passes other keys on, so typing still reaches the entry.
  if (ev->keyval != GDK_KEY_Escape) return FALSE;
  finish(ref(data), {PresenceAnswer::Cancelled, {}});
  return TRUE;
}

}  // namespace

// Looks only at whether a display is named and does not connect, so ask_presence() can still
// answer Broken.
bool presence_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// Call on the GTK thread. It returns once the window is shown, and `done` comes later from the
// main loop; without a display `done` runs before this returns.
void ask_presence(const std::string& why, std::function<void(PresenceResult)> done) {
  if (!gdk_display_get_default()) {
    done({PresenceAnswer::Broken, "There is no screen to ask on."});
    return;
  }
  auto d = std::make_shared<Dialog>();
  d->done = std::move(done);
  auto* holder = new DialogRef(d);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  d->win = win;
  gtk_window_set_title(GTK_WINDOW(win), kPresenceTitle);
  gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(win), 18);
  // The holder lives as long as the window; callbacks reach the dialog through it.
  g_object_set_data_full(G_OBJECT(win), "quorins-dialog", holder, [](gpointer p) { delete static_cast<DialogRef*>(p); });

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_add(GTK_CONTAINER(win), box);

  GtkWidget* heading = gtk_label_new(kPresenceTitle);
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  pango_attr_list_insert(attrs, pango_attr_scale_new(1.2));
  gtk_label_set_attributes(GTK_LABEL(heading), attrs);
  pango_attr_list_unref(attrs);
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);

  GtkWidget* text = gtk_label_new(why.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 44);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);

  d->entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(d->entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(d->entry), GTK_INPUT_PURPOSE_PASSWORD);
  std::string hint = kTexts.presence_check;
  if (!hint.empty()) hint[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(hint[0])));
  gtk_entry_set_placeholder_text(GTK_ENTRY(d->entry), hint.c_str());
  gtk_box_pack_start(GTK_BOX(box), d->entry, FALSE, FALSE, 0);

  d->note = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(d->note), 0);
  gtk_box_pack_start(GTK_BOX(box), d->note, FALSE, FALSE, 0);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 8);
  GtkWidget* cancel = gtk_button_new_with_label("Not now");
  d->ok = gtk_button_new_with_label("OK");
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  gtk_container_add(GTK_CONTAINER(buttons), d->ok);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);

  // The signals share one holder and take no reference of their own, so `d->ok` and `d->entry`
  // must be filled in before the first one can fire.
  g_signal_connect(d->ok, "clicked", G_CALLBACK(on_ok), holder);
  g_signal_connect(d->entry, "activate", G_CALLBACK(on_activate), holder);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel), holder);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), holder);
  g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), holder);

  gtk_widget_show_all(win);
  gtk_widget_grab_focus(d->entry);
  // The app's own windows stay on top of everything; this one must come out in front of them.
  gtk_window_present(GTK_WINDOW(win));
}

}  // namespace q::platform
