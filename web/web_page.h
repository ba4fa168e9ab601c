// The page for the program: its server and its link to the radio.
#pragma once

#include <QString>
#include <memory>

#include "radio/radio.h"
#include "radio/turns.h"
#include "serve/web_server.h"
#include "web/web_radio_link.h"

namespace app {

// --web: the page's server on a thread of its own, and its link to the radio, whose actions run
// the window's handlers. Says where the page is on the terminal; when the address cannot be had,
// says so and the program goes on without the page.
struct WebPage {
  std::unique_ptr<WebServer> server;
  std::unique_ptr<WebRadioLink> link;
};
WebPage StartWebPage(Radio& radio, Turns& turns, const WebAddress& where, const QString& version);

}  // namespace app
