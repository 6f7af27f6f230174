#include "main/wizard.h"

#include <vector>
#include <memory>
#include <string>
#include <thread>

#include "main/browser.h"
#include "main/localip.h"
#include "main/log.h"
#include "main/startplace.h"
#include "main/token.h"
#include "main/urlpath.h"
#include "sdb/netblock.h"
#include "sdb/notes.h"

namespace dorvel {

net::httpServer::handler wizardRoutes(app& a, std::uint16_t port) {
  const std::string p = std::to_string(port);
  auto scan = a.guard([&a](const stringMap& m) { a.handleScan(m); }, app::lane::scan);
  auto connect = a.guard([&a](const stringMap& m) { a.handleConnect(m); }, app::lane::connect);
  auto install = a.guard([&a](const stringMap& m) { a.handleInstall(m); });
  return [&a, scan, connect, install, hosts = std::vector<std::string>{"127.0.0.1:" + p, "localhost:" + p}](
             const net::httpRequest& req, net::responseWriter& w) {
    if (req.host() != hosts[0] && req.host() != hosts[1]) return net::writeError(w, 403, "forbidden");
    // A target in absolute form names its host too, and it wins over Host.
    if (net::headRefusal(req, hosts) != 0) return net::writeError(w, 403, "forbidden");
    auto decoded = decodedPath(req.target);
    std::string path = decoded ? cleanPath(*decoded, true) : "";
    if (path == "/api/events") return a.serveEvents(req, w);
    if (path == "/api/alive") return a.serveAlive(req, w);
    if (path == "/api/scan") return scan(req, w);
    if (path == "/api/connect") return connect(req, w);
    if (path == "/api/install") return install(req, w);
    if (path == "/api/signin/cancel") return a.serveSignIn(req, w, true);
    if (path == "/api/signin/reopen") return a.serveSignIn(req, w, false);
    if (path == "/api/uninstallConsent") return a.serveConsent(req, w);
    a.serveStatic(req, w);
  };
}

int runWizard() {
  const std::string address = "http://127.0.0.1:" + std::to_string(wizardPort) + "/";

  // Descriptors for the connection cap, the TV sockets and the install.
  const std::size_t fdLimit = net::raiseDescriptorLimit();
  net::httpServer::options opts;
  opts.bodyLimit = 4096;
  opts.maxConnections = net::connectionBudget(fdLimit, net::listenerRole::bridge);
  opts.log = [](const std::string& line) { logLine(line); };
  auto server = net::httpServer::listen("127.0.0.1", wizardPort, opts);
  if (!server) {
    // Another wizard holds the port: show that one. The log file belongs to
    // it, so this process leaves it alone.
    openBrowser(address);
    return 0;
  }
  setupLog();
  sdb::setNoteSink(&logLine);

  // Lives until the process ends; the server's threads hold on to it.
  auto* a = new app(randomToken(), "");
  a->setAddressReader([](const std::string& preferred) { return readLocalAddresses(preferred); });
  logLine("Dorvel TV Kurulum started, host IP " + a->readAddresses()->hostIP);
  a->suggestApplicationsFolder = startedOutsideApplications();
  // macOS asks for the Local Network permission at the app's first access
  // to the local network. That is made to happen when the page's event
  // stream first opens, not at start: the browser then shows the welcome
  // screen, which says that the Mac may ask and to press "İzin Ver", and the
  // user answers long before the search. ("Başla" would be later still, but
  // a user who reads the welcome text first and then presses it would
  // meet the prompt with the text already gone.)
  a->onFirstPage = [a] { sdb::askForLocalNetwork(a->addresses()->hostIP); };

  (*server)->serve(wizardRoutes(*a, wizardPort));
  std::thread([a] { a->exitWhenAbandoned(); }).detach();
  std::thread([address] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    openBrowser(address);
  }).detach();

  std::string err = (*server)->wait();
  logFatal(err.empty() ? "http: Server closed" : err);
}

}  // namespace dorvel
