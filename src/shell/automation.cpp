/*
 * Lets a WebDriver session drive the application's existing window. Each session is told the
 * program's name and version, and every request for a new web view is given the shell's single
 * view.
 */
#include "shell/automation.h"

namespace tavrin::shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    // No view is ever created here; every session gets the same one.
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.context->product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Missing parts stay 0, so "2.5" gives 2.5.0, and anything after the third number is ignored.
    std::sscanf(shell.context->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &shell);
}

}  // namespace

void enable_automation(Shell& shell, WebKitWebContext* web_context) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace tavrin::shell
