// The yardstick for the launcher's size: the smallest program that links the
// same zstd decoder (same sources, same build flags) and the same C runtime
// start-up, and does no more than run one streaming decode step.
#include <stdint.h>
#include <windows.h>
#include <zstd.h>

namespace {
constexpr size_t kOutputSize = 131072;
uint8_t g_output[kOutputSize];
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    if (decoder == nullptr) return 2;
    ZSTD_outBuffer output = {g_output, kOutputSize, 0};
    ZSTD_inBuffer input = {nullptr, 0, 0};
    const size_t result = ZSTD_decompressStream(decoder, &output, &input);
    ZSTD_freeDCtx(decoder);
    return ZSTD_isError(result) ? 2 : 0;
}
