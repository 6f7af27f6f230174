#include "sdb/packet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

using test::hexOf;

struct encodeCase {
  const char* name;
  std::uint32_t cmd, arg0, arg1;
  std::string payload;
  std::string hex;
};

TEST(Packet, EncodesHeaderChecksumAndMagic) {
  const encodeCase cases[] = {
      {"handshake request", cmdCNXN, 0x100000, 0x40000, std::string("host::\0", 7),
       "434e584e" "00001000" "00000400" "07000000" "32020000" "bcb1a7b1" "686f73743a3a00"},
      {"empty payload: length and checksum 0", cmdOKAY, 10, 0x123, "",
       "4f4b4159" "0a000000" "23010000" "00000000" "00000000" "b0b4bea6"},
      {"bytes FF FF sum to 510", cmdWRTE, 1, 2, "\xff\xff",
       "57525445" "01000000" "02000000" "02000000" "fe010000" "a8adabba" "ffff"},
      {"OPEN magic", cmdOPEN, 1, 0, std::string("x\0", 2),
       "4f50454e" "01000000" "00000000" "02000000" "78000000" "b0afbab1" "7800"},
      {"CLSE magic", cmdCLSE, 1, 7, "",
       "434c5345" "01000000" "07000000" "00000000" "00000000" "bcb3acba"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hexOf(encodePacket(c.cmd, c.arg0, c.arg1, c.payload)), c.hex) << c.name;
}

TEST(Packet, ChecksumWrapsAround) {
  // 16843010 bytes of FF sum to 2^32 + 254.
  std::string big(16843010, '\xff');
  std::string p = encodePacket(cmdWRTE, 0, 0, big);
  EXPECT_EQ(hexOf(p.substr(16, 4)), "fe000000");
}

TEST(Packet, ChecksumOfAnyLengthAndContent) {
  // The checksum is computed in wide steps; any length and byte mix must
  // give the plain byte sum.
  std::string data;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 300000; ++i) {
    seed = seed * 1103515245u + 12345u;
    data.push_back(static_cast<char>(seed >> 23));
  }
  for (std::size_t len : {0, 1, 7, 8, 31, 32, 33, 4095, 4096, 4097, 32768 + 13, 300000}) {
    std::uint32_t want = 0;
    for (std::size_t i = 0; i < len; ++i) want += static_cast<unsigned char>(data[i]);
    std::string p = encodePacket(cmdWRTE, 0, 0, std::string_view(data).substr(0, len));
    std::uint32_t got = 0;
    for (int i = 3; i >= 0; --i) got = got << 8 | static_cast<unsigned char>(p[16 + i]);
    EXPECT_EQ(got, want) << len;
  }
}

// A connected pair: the test writes raw bytes on one end, the code under
// test reads the other.
struct pair {
  int peer;
  connection c;
};
pair socketPair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {fds[0], connection::adopt(fds[1], "test")};
}

std::string header(std::uint32_t cmd, std::uint32_t len, std::uint32_t sum, std::uint32_t magic) {
  std::string h = encodePacket(cmd, 3, 4, "");
  auto put = [&](int off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[off + i] = static_cast<char>(v >> (8 * i));
  };
  put(12, len);
  put(16, sum);
  put(20, magic);
  return h;
}

TEST(Packet, ReadsUpToFourMiBAndRejectsMore) {
  auto [peer, c] = socketPair();
  std::thread writer([peer] {
    std::string h = header(cmdWRTE, 4194304, 0, 0);
    std::string data(4194304, 'a');
    send(peer, h.data(), h.size(), 0);
    for (std::size_t off = 0; off < data.size();) {
      ssize_t n = send(peer, data.data() + off, data.size() - off, 0);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
    h = header(cmdWRTE, 4194305, 0, 0);
    send(peer, h.data(), h.size(), 0);
  });
  c.setDeadlineIn(std::chrono::seconds(10));
  auto p = readPacket(c);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->payload.size(), 4194304u);
  auto q = readPacket(c);
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error(), "geçersiz SDB paket boyutu: 4194305");
  writer.join();
  close(peer);
}

TEST(Packet, AcceptsWrongChecksumAndMagic) {
  auto [peer, c] = socketPair();
  std::string raw = header(cmdCNXN, 2, 0, 0) + "hi";
  send(peer, raw.data(), raw.size(), 0);
  auto p = readPacket(c);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->cmd, cmdCNXN);
  EXPECT_EQ(p->arg0, 3u);
  EXPECT_EQ(p->arg1, 4u);
  EXPECT_EQ(p->payload, "hi");
  close(peer);
}

TEST(Packet, EndOfStreamInHeaderOrPayloadIsAReadError) {
  for (std::string partial : {std::string("CNXN"), header(cmdWRTE, 10, 0, 0) + "abc"}) {
    auto [peer, c] = socketPair();
    send(peer, partial.data(), partial.size(), 0);
    close(peer);
    auto p = readPacket(c);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), "read tcp test: EOF");
  }
}

}  // namespace
}  // namespace dorvel::sdb
