/*
 * Builds the page's server and its link to the radio, hands every incoming message with its client
 * id to the link, then listens at `where`; when listening fails it returns an empty WebPage, so
 * the server and link just made are dropped.
 */
#include "web/web_page.h"

#include <iostream>

namespace app {

WebPage StartWebPage(Radio& radio, Turns& turns, const WebAddress& where, const QString& version) {
  WebPage page;
  page.server = std::make_unique<WebServer>();
  WebServer& server = *page.server;
  page.link = std::make_unique<WebRadioLink>(radio, turns, server, version);
  WebRadioLink* link = page.link.get();
  // The raw link pointer stays valid after `page` is returned, because moving the unique_ptr does
  // not move the link it owns.
  server.SetMessageHandler(
      [link](quint64 id, const QByteArray& message) { link->Take(id, message); });
  if (!server.Listen(where)) {
    std::cerr << "tunavo: no page in the browser: " << server.error().toStdString() << '\n';
    return {};
  }
  std::cerr << "tunavo: the radio's page is at " << server.url().toStdString() << '\n';
  // The warning is only printed for an explicit address that is not loopback.
  if (where.address && !where.address->isLoopback()) {
    std::cerr << "tunavo: the page is plain HTTP beyond this machine: anyone on the way can read "
                 "it and the token; prefer an SSH tunnel or a TLS reverse proxy\n";
  }
  return page;
}

}  // namespace app
