// Throughput of the checksum and of the engine operations on a large file.
// A folder of thousands of files is dominated by the probe (one open, one
// 255-byte read) and by the checksum repair (one pass over every page).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "record/comment.h"
#include "checksum/crc32.h"
#include "walker/page_walker.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One page of `body` bytes laced as packets of at most 255 * 17 bytes.
Bytes page(std::uint32_t seq, std::uint8_t flags, const Bytes& body) {
  Bytes lacing;
  std::size_t left = body.size();
  while (left >= 255) {
    lacing.push_back(255);
    left -= 255;
  }
  lacing.push_back(static_cast<std::uint8_t>(left));
  Bytes p;
  p.reserve(27 + lacing.size() + body.size());
  p.resize(27);
  p[0] = 'O', p[1] = 'g', p[2] = 'g', p[3] = 'S';
  p[5] = flags;
  put32(p, 14, 0x1234);
  put32(p, 18, seq);
  p[26] = static_cast<std::uint8_t>(lacing.size());
  p.insert(p.end(), lacing.begin(), lacing.end());
  p.insert(p.end(), body.begin(), body.end());
  put32(p, 22, tarnwick::crc_update(0, p));
  return p;
}

std::string make_file(std::size_t audio_pages) {
  Bytes ident(30, 0);
  ident[0] = 1;
  std::copy_n("vorbis", 6, ident.begin() + 1);
  Bytes comment = {3, 'v', 'o', 'r', 'b', 'i', 's', 4, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0, 1};
  Bytes file = page(0, 2, ident);
  Bytes p1 = page(1, 0, comment);
  file.insert(file.end(), p1.begin(), p1.end());
  Bytes audio(4000, 0x42);
  audio[0] = 0;
  for (std::size_t i = 0; i < audio_pages; ++i) {
    Bytes p = page(static_cast<std::uint32_t>(i + 2), 0, audio);
    file.insert(file.end(), p.begin(), p.end());
  }
  const std::string name = (std::filesystem::temp_directory_path() / "tarnwick_bench.ogg").string();
  std::FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  return name;
}

void BM_get_crc(benchmark::State& state) {
  const Bytes data(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::crc_update(0, data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_get_crc)->Arg(4096)->Arg(1 << 20);

// ---------------------------------------------------------------------------
// Checksum implementations, each called directly, at the sizes the program
// meets: a page header (27 B), a short and a full page (256 B, 4 KiB), and
// whole-buffer sizes (64 KiB, 1 MiB, 16 MiB). The names end in the size;
// bytes/second is the figure to read. One the processor lacks reports an
// error line instead of a time.

Bytes random_block(std::size_t n) {
  Bytes data(n);
  std::uint32_t x = 0x2545F491u;
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  return data;
}

void BM_crc_impl(benchmark::State& state, tarnwick::CrcImpl impl) {
  if (!tarnwick::crc_impl_available(impl)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const Bytes data = random_block(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::crc_update_with(impl, 0, data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
void crc_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t n : {16, 27, 48, 64, 256, 4096, 65536, 1 << 20, 16 << 20}) b->Arg(n);
}
BENCHMARK_CAPTURE(BM_crc_impl, table, tarnwick::CrcImpl::kTable)->Apply(crc_sizes);
BENCHMARK_CAPTURE(BM_crc_impl, pclmul, tarnwick::CrcImpl::kPclmul)->Apply(crc_sizes);
BENCHMARK_CAPTURE(BM_crc_impl, vpclmul_avx2, tarnwick::CrcImpl::kVpclmulAvx2)->Apply(crc_sizes);
BENCHMARK_CAPTURE(BM_crc_impl, vpclmul_avx512, tarnwick::CrcImpl::kVpclmulAvx512)->Apply(crc_sizes);

// crc_update itself on the short blocks of every page (segment table, header),
// which stay on the table: the choice of implementation must not cost here.
void BM_get_crc_short(benchmark::State& state) {
  const Bytes data = random_block(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::crc_update(0, data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_get_crc_short)->Arg(1)->Arg(4)->Arg(15)->Arg(27)->Arg(63);
// End of the checksum implementations.
// ---------------------------------------------------------------------------

void BM_probe_quiet(benchmark::State& state) {
  const std::string name = make_file(4);
  for (auto _ : state) {
    tarnwick::Report rep;
    benchmark::DoNotOptimize(tarnwick::probe_file(rep, name.c_str(), tarnwick::InfoLevel::kQuiet).verdict);
  }
  std::remove(name.c_str());
}
BENCHMARK(BM_probe_quiet);

void BM_survey(benchmark::State& state) {
  const std::string name = make_file(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    tarnwick::Report rep;
    benchmark::DoNotOptimize(tarnwick::survey_pages(rep, name.c_str(), tarnwick::kInitialRecord).end);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 4000);
  std::remove(name.c_str());
}
BENCHMARK(BM_survey)->Arg(16)->Arg(1024);

void BM_rebuild(benchmark::State& state) {
  const std::string name = make_file(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    tarnwick::Report rep;
    std::unique_ptr<tarnwick::Rewrite> rw;
    tarnwick::Survey found;
    if (tarnwick::rewrite_begin(rep, name.c_str(), tarnwick::kInitialRecord, rw, found) ==
        tarnwick::CopyResult::kWritten) {
      tarnwick::platform::Fd no_lock;
      benchmark::DoNotOptimize(tarnwick::rewrite_end(rep, *rw, no_lock));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 4000);
  std::remove(name.c_str());
}
BENCHMARK(BM_rebuild)->Arg(16)->Arg(1024);

}  // namespace
