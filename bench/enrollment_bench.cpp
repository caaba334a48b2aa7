// Arming a setup code at the controller's 10000 iterations, and one SPAKE2+
// verifier exchange (the prover's share made outside the timing).
#include <benchmark/benchmark.h>

#include "MatterCrypto.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "Spake2p.h"

namespace {

void BM_ArmFromCode(benchmark::State& state) {
  for (auto _ : state) {
    int rc = OwnerTrust_Passcode_ArmFromCode("7K3M9QZXR2TV0WHA", 10000);
    benchmark::DoNotOptimize(rc);
  }
  OwnerTrust_Passcode_DisarmSessionVerifier();
}
BENCHMARK(BM_ArmFromCode)->Unit(benchmark::kMillisecond);

void BM_VerifierExchange(benchmark::State& state) {
  uint8_t context[32] = {1}, w0[32], w1[32], L[65], X[65], Y[65], cB[32], cA[32];
  MatterCrypto_P256_RandomScalar(w0);
  MatterCrypto_P256_RandomScalar(w1);
  MatterCrypto_P256_MulG(w1, L);
  for (auto _ : state) {
    state.PauseTiming();
    Spake2pProverState prover;
    Spake2p_Prover_Begin(&prover, context, w0, w1);
    Spake2p_Prover_MakeShare(&prover, nullptr, X);
    Spake2pVerifierState verifier;
    Spake2p_Verifier_Begin(&verifier, context, w0, L);
    state.ResumeTiming();
    Spake2p_Verifier_Process(&verifier, X, nullptr, Y, cB);
    state.PauseTiming();
    Spake2p_Prover_Process(&prover, Y, cB, cA);
    state.ResumeTiming();
    int rc = Spake2p_Verifier_Confirm(&verifier, cA);
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_VerifierExchange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
