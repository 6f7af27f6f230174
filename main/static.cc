// The wizard page with its bridge script, and the page's files.
#include <array>
#include <utility>

#include "main/about.h"
#include "main/app.h"
#include "main/assets.h"
#include "main/netmask.h"
#include "main/page_policy.h"
#include "main/urlpath.h"
#include "dorvel/settings.h"

namespace dorvel {

namespace {

// Phone wording of the stored page -> desktop wording, replaced everywhere
// in one left-to-right pass.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> wording = {{
    {"bu cihazla aynı Wi-Fi ağına", "bu bilgisayarla aynı ağa (Wi-Fi ya da kablo)"},
    {"TV açık ve bu cihazla aynı Wi-Fi'da mı?", "TV açık ve bu bilgisayarla aynı ağda mı?"},
    {"Şimdi Samsung hesabınızla giriş yapacaksınız. Samsung, uygulamayı TV'nize kurmak için bunu istiyor.",
     "Samsung, uygulamayı TV'nize kurmak için Samsung hesabınızla giriş yapmanızı istiyor. “Giriş Yap ve Kur” düğmesini "
     "tıklayınca Samsung'un giriş sayfası yeni bir sekmede açılır; parolanızı yalnızca orada girersiniz. Giriş yaptıktan "
     "sonra bu sekmeye dönün."},
}};

// The macOS Local Network permission hints; first occurrence only, and only
// for a Mac's browser: elsewhere they would send the user to settings that
// do not exist. The second sits inside a single-quoted script string, hence
// the backslashes.
constexpr std::pair<std::string_view, std::string_view> networkHint = {
    "bağlı bir TV.",
    "bağlı bir TV. Mac, yerel ağınızdaki aygıtları bulma ve onlara bağlanma izni isterse "
    "“İzin Ver” düğmesini tıklayın."};
constexpr std::pair<std::string_view, std::string_view> permissionHint = {
    "Bazı TV\\'ler yeni IP\\'yi ancak fişten çekilip takılınca alır.",
    "Mac\\'te Sistem Ayarları › Gizlilik ve Güvenlik › Yerel Ağ\\'da Dorvel TV Kurulum açık olmalı. "
    "Bazı TV\\'ler yeni IP\\'yi ancak fişten çekilip takılınca alır."};

// The page is only ever shown on the computer the program runs on, so the
// browser's own name tells the system, as the page itself reads it too.
bool macBrowser(const net::httpRequest& req) {
  auto agent = req.header("User-Agent").value_or("");
  return agent.find("Macintosh") != std::string_view::npos || agent.find("Mac OS X") != std::string_view::npos;
}

std::string replaceWording(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 256);
  for (std::size_t i = 0; i < text.size();) {
    bool hit = false;
    for (const auto& [from, to] : wording) {
      if (text.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        hit = true;
        break;
      }
    }
    if (!hit) out += text[i++];
  }
  return out;
}

void replaceFirst(std::string& text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

std::string bridgeScript(const std::string& hostIP, int hostPrefix, const std::string& token,
                         const std::string& about, bool outsideApplications) {
  return "<script>\n"
         "(function () {\n"
         "  var HOST_IP = " + jsonString(hostIP) + ", TOKEN = " + jsonString(token) + ";\n"
         "  // The mask of HOST_IP's network as a prefix length (24 for 255.255.255.0).\n"
         "  var HOST_PREFIX = " + std::to_string(hostPrefix) + ";\n"
         "  var ABOUT = " + jsonString(about) + ";\n"
         "  var OUTSIDE_APPLICATIONS = " + (outsideApplications ? "true" : "false") + ";\n"
         "  var SUPPORT = { web: " + jsonString(settings::supportWeb) + ", email: " + jsonString(settings::supportEmail) + " };\n"
         "  // This tab's own name: the answers to commands that could not run\n"
         "  // come back to it alone.\n"
         "  var PAGE = (function () {\n"
         "    var b = new Uint8Array(16), s = \"\";\n"
         "    crypto.getRandomValues(b);\n"
         "    for (var i = 0; i < b.length; i++) s += (b[i] + 256).toString(16).slice(1);\n"
         "    return s;\n"
         "  })();\n"
         "  function post(path, body) {\n"
         "    return fetch(path, {\n"
         "      method: \"POST\",\n"
         "      headers: { \"X-Dorvel-Token\": TOKEN, \"X-Dorvel-Page\": PAGE, \"Content-Type\": \"application/json\" },\n"
         "      body: JSON.stringify(body || {})\n"
         "    });\n"
         "  }\n"
         "  function deliver(name, payload) {\n"
         "    if (window.onDorvelInstallerEvent) window.onDorvelInstallerEvent(name, payload);\n"
         "  }\n"
         "  var events = null, alive = null;\n"
         "  // A search or a connect this tab asked for and has no answer to yet,\n"
         "  // whether the stream broke since, and the wait before opening a\n"
         "  // stream the browser gave up on again.\n"
         "  var askedScan = false, askedConnect = null, broken = false, again = 0;\n"
         "  function listen() {\n"
         "    var source = events = new EventSource(\"/api/events?token=\" + encodeURIComponent(TOKEN) + \"&page=\" + PAGE);\n"
         "    // Answers told while the stream was down are lost; the install's\n"
         "    // state comes with every stream, and what is still unanswered is\n"
         "    // asked again (a search joins the one that runs).\n"
         "    source.onopen = function () {\n"
         "      again = 0;\n"
         "      if (!broken) return;\n"
         "      broken = false;\n"
         "      if (askedScan) post(\"/api/scan\", {});\n"
         "      if (askedConnect !== null) post(\"/api/connect\", { ip: askedConnect });\n"
         "    };\n"
         "    // Browsers reconnect a broken stream by themselves, but Firefox\n"
         "    // gives one up for good when the computer's network changes and the\n"
         "    // stream was quiet for a few seconds: then this tab opens it again.\n"
         "    source.onerror = function () {\n"
         "      if (source !== events) return;\n"
         "      broken = true;\n"
         "      if (source.readyState !== EventSource.CLOSED) return;\n"
         "      events = null;\n"
         "      again = Math.min(again ? again * 2 : 500, 15000);\n"
         "      setTimeout(function () { if (!events && !alive) listen(); }, again);\n"
         "    };\n"
         "    source.onmessage = function (e) {\n"
         "      var m;\n"
         "      try { m = JSON.parse(e.data); } catch (err) { return; }\n"
         "      if (m.event === \"scanResult\") askedScan = false;\n"
         "      else if (m.event === \"tvConnected\") askedConnect = null;\n"
         "      // A search reads this computer's addresses again and names the\n"
         "      // one to type on the TV.\n"
         "      if (m.event === \"scanResult\" && m.payload && typeof m.payload.localIp === \"string\")\n"
         "        HOST_IP = m.payload.localIp, HOST_PREFIX = typeof m.payload.localPrefix === \"number\" ? m.payload.localPrefix : 24;\n"
         "      // A newer tab has taken the stream over; reconnecting would only\n"
         "      // take it back and forth. The page offers to take it back.\n"
         "      if (m.event === \"streamReplaced\") {\n"
         "        events.close();\n"
         "        events = null;\n"
         "        keepAlive();\n"
         "      }\n"
         "      deliver(m.event, m.payload);\n"
         "    };\n"
         "  }\n"
         "  // Without a stream this tab still counts as open, and the page learns\n"
         "  // (as \"elsewhere\") whether an install runs and whether any tab still\n"
         "  // holds a stream.\n"
         "  function ask() {\n"
         "    fetch(\"/api/alive\", { headers: { \"X-Dorvel-Token\": TOKEN } })\n"
         "      .then(function (r) { return r.ok ? r.json() : null; })\n"
         "      .then(function (s) { if (s && alive) deliver(\"elsewhere\", s); }, function () {});\n"
         "  }\n"
         "  function keepAlive() {\n"
         "    if (alive) return;\n"
         "    alive = setInterval(ask, 15000);\n"
         "    ask();\n"
         "  }\n"
         "  window.DorvelInstallerBridge = {\n"
         "    getDeviceWifiIp: function () { return HOST_IP; },\n"
         "    getDeviceWifiPrefix: function () { return HOST_PREFIX; },\n"
         "    getDeviceFormFactor: function () { return \"desktop\"; },\n"
         "    getAppInfo: function () { return ABOUT; },\n"
         "    isOutsideApplications: function () { return OUTSIDE_APPLICATIONS; },\n"
         "    getSupport: function () { return SUPPORT; },\n"
         "    scanForTvs: function () { askedScan = true; post(\"/api/scan\", {}); },\n"
         "    connectTv: function (ip) { askedConnect = ip; post(\"/api/connect\", { ip: ip }); },\n"
         "    startSamsungLoginAndInstall: function (ip, duid) {\n"
         "      post(\"/api/install\", { ip: ip, duid: duid });\n"
         "    },\n"
         "    // While the sign-in is awaited: the sign-in page once more, or an\n"
         "    // end to that install.\n"
         "    reopenSignIn: function () { post(\"/api/signin/reopen\", {}); },\n"
         "    cancelInstall: function () { post(\"/api/signin/cancel\", {}); },\n"
         "    // The answer to \"uninstallConsent\": true removes the other copy.\n"
         "    answerUninstall: function (remove) {\n"
         "      post(\"/api/uninstallConsent\", { answer: remove ? \"remove\" : \"cancel\" });\n"
         "    },\n"
         "    // Takes the stream back without loading the page again.\n"
         "    resume: function () {\n"
         "      if (alive) clearInterval(alive);\n"
         "      alive = null;\n"
         "      if (!events) listen();\n"
         "    }\n"
         "  };\n"
         "  listen();\n"
         "})();\n"
         "</script>";
}

std::string_view contentType(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},         {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".webp", "image/webp"},               {".ttf", "font/ttf"},
      {".woff", "font/woff"},                {".woff2", "font/woff2"},
  };
  for (const auto& [ext, type] : types) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

void servePage(app& a, const net::httpRequest& req, net::responseWriter& w) {
  auto page = asset("assets/guide.html");
  if (!page) return net::writeError(w, 500, "missing page");
  std::string text = replaceWording(*page);
  if (macBrowser(req)) {
    replaceFirst(text, networkHint.first, networkHint.second);
    replaceFirst(text, permissionHint.first, permissionHint.second);
  }
  // Read at every load: a reload shows the address of the network the
  // computer is on now.
  const auto own = a.readAddresses();
  const localAddress* lan = own->lanOf(own->hostIP);
  const int prefix = lan && lan->IP == own->hostIP ? lan->prefix : interfacePrefix(own->hostIP);
  replaceFirst(text, "<script>", bridgeScript(own->hostIP, prefix, a.token, appInfo(), a.suggestApplicationsFolder) + "\n  <script>");
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  // The page runs only the code it was served with, and no other page may
  // show it in a frame (clicks on a bait could step the wizard, and a hidden
  // frame would take a stream's place).
  w.setHeader("Content-Security-Policy", pagePolicy(text));
  w.setHeader("X-Frame-Options", "DENY");
  w.write(text);
}

}  // namespace

void app::serveStatic(const net::httpRequest& req, net::responseWriter& w) {
  auto decoded = decodedPath(req.target);
  if (!decoded) return net::writeError(w, 400, "400 Bad Request");
  std::string path = cleanPath(*decoded, true);
  if (path == "/" || path == "/index.html") return servePage(*this, req, w);

  // The package and the certificate are built in for the install only.
  std::string file = cleanPath(path, false);
  if (file.ends_with(".wgt") || file.ends_with(".crt")) return net::writeError(w, 404, "404 page not found");
  // No directory listings: a path naming a folder finds no file.
  auto bytes = path.ends_with("/") ? std::nullopt : asset("assets" + file);
  if (!bytes) return net::writeError(w, 404, "404 page not found");
  w.setHeader("Content-Type", contentType(file));
  w.write(*bytes);
}

}  // namespace dorvel
