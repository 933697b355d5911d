#include "checksum/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ogg_builder.h"

namespace tarnwick {
void PrintTo(ShaImpl impl, std::ostream* os) { *os << sha_impl_name(impl); }
}  // namespace tarnwick

namespace tarnwick::test {
namespace {

using fixtures::Bytes;

std::string hex(const Sha256Digest& d) {
  std::string s;
  char two[3];
  for (const std::uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

class Sha256Impl : public ::testing::TestWithParam<ShaImpl> {
 protected:
  void SetUp() override {
    if (!sha_impl_available(GetParam())) GTEST_SKIP() << "not on this processor";
  }
  std::string digest(const Bytes& data) {
    Sha256 sha(GetParam());
    sha.add(data);
    return hex(sha.finish());
  }
};

// The published vectors: empty, one block, the padding pushed into a second
// block (56 bytes), and a million bytes.
TEST_P(Sha256Impl, KnownVectors) {
  EXPECT_EQ(digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest(fixtures::bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest(fixtures::bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(digest(Bytes(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Any split of the bytes into parts, at any length around the block and
// padding edges, gives the portable code's digest of the whole.
TEST_P(Sha256Impl, PartsGiveTheDigestOfTheWhole) {
  std::mt19937 rng(7);
  for (const std::size_t n : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 70001u}) {
    Bytes data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    Sha256 whole(ShaImpl::kPortable);
    whole.add(data);
    Sha256 parts(GetParam());
    for (std::size_t at = 0; at < n;) {
      const std::size_t part = std::min<std::size_t>(n - at, rng() % 150);
      parts.add(std::span(data).subspan(at, part));
      at += part;
    }
    EXPECT_EQ(parts.size(), n);
    EXPECT_EQ(hex(parts.finish()), hex(whole.finish())) << n << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Impls, Sha256Impl, ::testing::ValuesIn(kShaImpls),
                         [](const ::testing::TestParamInfo<ShaImpl>& i) { return sha_impl_name(i.param); });

}  // namespace
}  // namespace tarnwick::test
