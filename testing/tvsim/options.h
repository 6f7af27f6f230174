// What one simulated TV says and how it misbehaves, from its command line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvsim {

// An answer sent as one WRTE per piece.
using pieces = std::vector<std::string>;

struct options {
  std::string listen;  // host:port or [v6]:port; port 0 picks one
  std::string logPath;
  std::string storeDir;
  bool discard = false;  // benchmark sink: read pushed files, keep nothing

  // What a TV's daemon sends in its CNXN reply: version 0x02000000, a
  // largest payload of 4096 and "device::<model>::<screen locked>".
  // --legacy-cnxn: 0x01000000, 262144 and "device::UE55TU8000".
  std::uint32_t version = 0x02000000;
  std::string banner = "device::UE55TU8000::0";
  std::uint32_t maxData = 4096;  // arg1 of our CNXN
  std::string capPrefix;           // bytes before the capability lines
  std::string capabilities;        // whole answer; empty: built from toolPath
  std::string toolPath = "/opt/usr/home/owner/share/tmp/sdk_tools";
  pieces duid = {"1.0#ABCDEFGHIJKLM\n"};
  pieces gadget = {};
  pieces installOK;
  pieces installFailed;
  std::string installMode = "ok";  // ok, fail, fail-first
  // Install attempts fail as TVs print it: the signature checker's <-1>,
  // <-3>, <-4>, <-5>, <-7>, <-9>; [116], a bare [118], [118012]; empty (no
  // output at all), cut (output that ends before its verdict); -11, -12
  // (another author's copy, until an uninstall removes it); "" for none.
  std::string installFails;
  int installFailsTimes = -1;  // how many attempts fail that way; -1: all
  // Which uninstall form works: package (by package id, as TVs do), app
  // (by app id), ignore (both answer nothing and remove nothing). The other
  // form answers "uninstall failed[132]".
  std::string uninstallBy = "package";
  std::string launch = "ok";  // ok, fail: was_execute fails after a good install
  bool locked = false;        // screen locked: banner ends "::1", every OPEN closed at once
  // The sync service cannot write the file: after the second sync packet it
  // answers FAIL, the length and this reason in two WRTEs, without an OKAY.
  std::string syncFailEarly;
  std::string syncVerdict = "okay";  // okay, short, clse, fail-bare, fail:<reason>
  int junk = 0;
  bool zeroCheck = false;

  // Stages at which the TV waits once per connection before it goes on (ms):
  // cnxn (before its CNXN reply), capability, duid (before answering "0
  // getduid"), push (before acknowledging the last sync packet), install
  // (after the first piece of install output), launch.
  std::map<std::string, int> delays;
  // Before every acknowledgement of a sync packet (ms): a TV far away.
  int ackDelayMs = 0;
  // The listen backlog is kept full for this long after start (ms): a host's
  // connect gets through only with a retransmitted SYN (about 1 s, 2 or 3 s
  // after its first one), so its connect lasts that long.
  int slowAcceptMs = 0;
  // OPENs of services that start with one of these texts get no answer at all.
  std::vector<std::string> ignoreOpen;

  // silent, close-on-cnxn, oversize, trickle, close-capability,
  // clse-sync-open, close-mid-push, reset-mid-push, stall-push, chatter-push, close-duid,
  // empty-duid, stall-duid, flood-duid, announce-4mib, stall-install, stray-streams,
  // verdict-race
  std::string fault;
  int faultCount = -1;  // how many times the fault fires; -1: always

  // Package verification on install (like a real TV).
  bool verify = false;
  std::vector<std::string> caFiles;  // trusted roots of the distributor chain, PEM (--ca, repeatable)
  std::string tvClock;     // the TV's clock for certificate validity ("YYYY-MM-DD HH:MM:SS" UTC); empty: now
  std::string deviceDUID;  // the DUID the certificate must name; default: from duid

  // The plain-HTTP info endpoint (GET /api/v2/), served when infoListen is
  // set; without SDB (noSDB) it is all the TV answers.
  std::string infoListen;  // host:port; port 0 picks one
  bool noSDB = false;
  std::string devMode = "1";  // device.developerMode
  std::string devIP = "0.0.0.0";  // device.developerIP
  std::string tvName = "[TV] Samsung 7 Series (55)";
  std::string modelName = "UE55TU8000";
  // Set: developerMode's JSON value as given (a number, null, ...); empty
  // leaves the member out, as older TVs do.
  std::optional<std::string> devModeJSON;
  // Set: the name's JSON string contents as given, escapes and all.
  std::optional<std::string> tvNameJSON;
  std::string type = "Samsung SmartTV";  // type, top level and device
  // stall (no answer), endless (a body one byte every 20 ms without end),
  // flood (a body without end, as fast as taken), malformed (cut off),
  // no-device (no device object)
  std::string infoFault;
  int infoDelayMs = 0;            // the info answer waits this long after the request
  std::string powerState = "on";  // device.PowerState ("standby": asleep)
};

// Parses argv; on a mistake prints usage to stderr and exits with status 2.
options parseOptions(int argc, char** argv);

// Decodes \n \r \t \0 \\ \xHH; "\p" splits the text into WRTE pieces.
pieces decodePieces(const std::string& text);
std::string decodeText(const std::string& text);

}  // namespace tvsim
