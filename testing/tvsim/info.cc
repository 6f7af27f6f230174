#include "testing/tvsim/info.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tvsim {
namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

bool sendText(int fd, const std::string& s) {
  return sendAll(fd, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The request head, up to its empty line; empty when the host went away.
std::string readHead(int fd) {
  std::string head;
  char c;
  while (head.size() < 16384 && head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd, &c, 1, 0) != 1) return "";
    head.push_back(c);
  }
  return head;
}

}  // namespace

std::string infoJSON(const options& o, const std::string& ownIP) {
  const std::string uuid = "uuid:0d1f6a52-7c2e-4b7f-9a1e-5c3b2a1d0e9f";
  const std::string uri = "http://" + ownIP + ":8001/api/v2/";
  const std::string name = o.tvNameJSON ? "\"" + *o.tvNameJSON + "\"" : quoted(o.tvName);
  std::string devMode = ",\"developerMode\":" + quoted(o.devMode);
  if (o.devModeJSON) devMode = o.devModeJSON->empty() ? "" : ",\"developerMode\":" + *o.devModeJSON;
  std::string device = "{\"FrameTVSupport\":\"false\",\"GamePadSupport\":\"true\",\"Language\":\"tr_TR\","
                       "\"OS\":\"Tizen\",\"PowerState\":" + quoted(o.powerState) + ",\"TokenAuthSupport\":\"true\","
                       "\"VoiceSupport\":\"true\",\"countryCode\":\"TR\",\"description\":\"Samsung DTV RCR\","
                       "\"developerIP\":" + quoted(o.devIP) + devMode +
                       ",\"duid\":" + quoted(uuid) + ",\"firmwareVersion\":\"Unknown\",\"id\":" + quoted(uuid) +
                       ",\"ip\":" + quoted(ownIP) + ",\"model\":\"20_NIKEM_UHD\",\"modelName\":" +
                       quoted(o.modelName) + ",\"name\":" + name +
                       ",\"networkType\":\"wireless\",\"resolution\":\"3840x2160\",\"smartHubAgreement\":\"true\","
                       "\"type\":" + quoted(o.type) + ",\"udn\":" + quoted(uuid) + ",\"wifiMac\":\"8c:79:f5:00:00:01\"}";
  return "{\"device\":" + device + ",\"id\":" + quoted(uuid) +
         ",\"isSupport\":\"{\\\"DMP_DRM_PLAYREADY\\\":\\\"false\\\",\\\"remote_available\\\":\\\"true\\\"}\","
         "\"name\":" + name + ",\"remote\":\"1.0\",\"type\":" + quoted(o.type) + ",\"uri\":" + quoted(uri) +
         ",\"version\":\"2.0.25\"}";
}

void serveInfo(tv& t, int fd, int conn, const std::string& peer, const std::string& ownIP) {
  const options& o = t.opts();
  t.log().line(conn, "INFO-ACCEPT " + peer);
  std::string head = readHead(fd);
  std::string line = head.substr(0, head.find("\r\n"));
  t.log().line(conn, "INFO " + line);
  const std::string& fault = o.infoFault;
  if (!head.empty() && fault == "stall") {
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
  } else if (!head.empty() && !line.starts_with("GET /api/v2/ ")) {
    sendText(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else if (!head.empty() && (fault == "endless" || fault == "flood")) {
    // A body that never ends: one byte every 20 ms, or as fast as the host
    // takes it, until the host goes away.
    sendText(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n");
    std::string piece = fault == "flood" ? std::string(4096, ' ') : " ";
    std::string chunk = (fault == "flood" ? "1000" : "1") + std::string("\r\n") + piece + "\r\n";
    if (sendText(fd, "1\r\n{\r\n")) {
      std::size_t sent = 0;
      while (sendText(fd, chunk)) {
        ++sent;
        if (fault == "endless") std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      t.log().line(conn, "INFO-ENDLESS " + std::to_string(sent) + " chunks");
    }
  } else if (!head.empty()) {
    // A TV on weak Wi-Fi, or one just waking, answers late.
    if (o.infoDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.infoDelayMs));
    std::string body = infoJSON(o, ownIP);
    if (fault == "malformed") body = body.substr(0, body.size() / 2);  // cut off mid-way
    if (fault == "no-device") body = "{\"name\":" + quoted(o.tvName) + ",\"type\":\"Samsung SmartTV\"}";
    sendText(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
  ::close(fd);
  t.log().line(conn, "INFO-CLOSED");
}

}  // namespace tvsim
