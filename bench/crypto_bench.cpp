// Throughput of our crc32, SHA-256 and AES-256-CBC (libtomcrypt under our
// wrapper) on 1 KiB and 1 MiB, each beside its reference (zlib's crc32,
// OpenSSL's libcrypto) on the same buffer; after the runs a table gives
// ours / reference. Reference code may use processor instructions (AES-NI,
// SHA extensions, carry-less multiply), so low ratios are expected there.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crc.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"
#include "wCom/Encryption/sha256.h"

namespace {

const std::vector<uint8_t>& Buffer(size_t n) {
  static std::map<size_t, std::vector<uint8_t>> buffers;
  std::vector<uint8_t>& b = buffers[n];
  if (b.size() != n) {
    b.resize(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 131 + 7);
  }
  return b;
}

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

void Crc32_Ours(benchmark::State& state) {
  const auto& b = Buffer((size_t)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0u, b.data(), b.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void Crc32_Zlib(benchmark::State& state) {
  const auto& b = Buffer((size_t)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(::crc32((uLong)0, (const Bytef*)b.data(), (uInt)b.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void Sha256_Ours(benchmark::State& state) {
  const auto& b = Buffer((size_t)state.range(0));
  uint8_t out[32];
  for (auto _ : state) {
    sha256_hash_ctx ctx;
    sha256_hash_init(&ctx);
    sha256_hash_update(&ctx, b.data(), b.size());
    sha256_hash_final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void Sha256_OpenSSL(benchmark::State& state) {
  const auto& b = Buffer((size_t)state.range(0));
  uint8_t out[32];
  unsigned int n = 0;
  for (auto _ : state) {
    EVP_Digest(b.data(), b.size(), out, &n, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

// One-shot with padding, as the session encryption calls it once per body.
void Aes256Cbc_Ours(benchmark::State& state) {
  const auto& b = Buffer((size_t)state.range(0));
  std::vector<uint8_t> out(b.size() + 16);
  Tyv_AESKey key;
  memcpy(key.key, kKey, 32);
  key.keyLength = 32;
  memcpy(key.iv, kIv, 16);
  for (auto _ : state) {
    size_t size = out.size();
    if (Tyv_AESEncryption_QuickEncrypt(&key, b.data(), b.size(), out.data(), &size) != 0) {
      state.SkipWithError("encrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Tyv_AESKey_Clear(&key);
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void Aes256Cbc_OpenSSL(benchmark::State& state) {
  const auto& b = Buffer((size_t)state.range(0));
  std::vector<uint8_t> out(b.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv);
    EVP_EncryptUpdate(ctx, out.data(), &n1, b.data(), (int)b.size());
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

constexpr int64_t kKiB = 1024, kMiB = 1024 * 1024;

BENCHMARK(Crc32_Ours)->Arg(kKiB)->Arg(kMiB);
BENCHMARK(Crc32_Zlib)->Arg(kKiB)->Arg(kMiB);
BENCHMARK(Sha256_Ours)->Arg(kKiB)->Arg(kMiB);
BENCHMARK(Sha256_OpenSSL)->Arg(kKiB)->Arg(kMiB);
BENCHMARK(Aes256Cbc_Ours)->Arg(kKiB)->Arg(kMiB);
BENCHMARK(Aes256Cbc_OpenSSL)->Arg(kKiB)->Arg(kMiB);

// Keeps the console output and remembers bytes per second by run name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

void PrintRatios(const RatioReporter& reporter) {
  const char* pairs[][3] = {{"crc32", "Crc32_Ours", "Crc32_Zlib"},
                            {"SHA-256", "Sha256_Ours", "Sha256_OpenSSL"},
                            {"AES-256-CBC", "Aes256Cbc_Ours", "Aes256Cbc_OpenSSL"}};
  printf("\n%-12s %-6s %12s %12s %8s\n", "", "size", "ours MB/s", "ref MB/s", "ratio");
  for (auto& p : pairs) {
    for (const char* size : {"1024", "1048576"}) {
      auto ours = reporter.rates.find(std::string(p[1]) + "/" + size);
      auto ref = reporter.rates.find(std::string(p[2]) + "/" + size);
      if (ours == reporter.rates.end() || ref == reporter.rates.end() || ref->second <= 0) continue;
      printf("%-12s %-6s %12.1f %12.1f %8.3f\n", p[0], std::string(size) == "1024" ? "1 KiB" : "1 MiB", ours->second / 1e6,
             ref->second / 1e6, ours->second / ref->second);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
