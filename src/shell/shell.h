// The desktop program's state: one GtkApplication, one window, one web view.
// Everything here lives on the UI thread except `deep_links`, which the page
// may read while a later instance replaces it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "host/command_table.h"
#include "host/deep_links.h"
#include "host/documents.h"

namespace morvex::transport {
class CloudTransport;
}

namespace morvex::shell {

struct Shell {
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool automation = false;
  host::DocumentTable documents;
  host::CommandTable commands;
  host::LaunchDeepLinks deep_links;
  // Handed to the page's bridge script only; calls without it are refused.
  std::string bridge_key;
  // The streaming lane's transport: keeps its connections to the service.
  std::shared_ptr<transport::CloudTransport> lane;
};

}  // namespace morvex::shell
