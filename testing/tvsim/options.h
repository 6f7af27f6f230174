// What one simulated TV says and how it misbehaves, from its command line.
#pragma once

#include <cstdint>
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

  std::string banner = "device::UE55TU8000";
  std::uint32_t maxData = 262144;  // arg1 of our CNXN
  std::string capPrefix;           // bytes before the capability lines
  std::string capabilities;        // whole answer; empty: built from toolPath
  std::string toolPath = "/opt/usr/home/owner/share/tmp/sdk_tools";
  pieces duid = {"1.0#ABCDEFGHIJKLM\n"};
  pieces gadget = {};
  pieces installOK;
  pieces installFailed;
  std::string installMode = "ok";  // ok, fail, fail-first
  std::string syncVerdict = "okay";  // okay, short, clse, fail-bare, fail:<reason>
  int junk = 0;
  bool zeroCheck = false;

  // silent, close-on-cnxn, oversize, trickle, close-capability,
  // clse-sync-open, close-mid-push, reset-mid-push, stall-push, close-duid,
  // stall-duid, flood-duid, announce-4mib, stall-install, stray-streams
  std::string fault;
  int faultCount = -1;  // how many times the fault fires; -1: always

  // Package verification on install (like a real TV).
  bool verify = false;
  std::vector<std::string> caFiles;  // trusted roots of the distributor chain, PEM (--ca, repeatable)
  std::string tvClock;     // the TV's clock for certificate validity ("YYYY-MM-DD HH:MM:SS" UTC); empty: now
  std::string deviceDUID;  // the DUID the certificate must name; default: from duid
};

// Parses argv; on a mistake prints usage to stderr and exits with status 2.
options parseOptions(int argc, char** argv);

// Decodes \n \r \t \0 \\ \xHH; "\p" splits the text into WRTE pieces.
pieces decodePieces(const std::string& text);
std::string decodeText(const std::string& text);

}  // namespace tvsim
