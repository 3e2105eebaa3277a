// Flash programming and read-back for C++ hosts, with progress and cancel.
#include <algorithm>

#include "capture/config_flash.hpp"
#include "frame/binding.hpp"
#include "omra/bench.hpp"
#include "omra/omra.h"

namespace omra {

Status loadFlashImage(const std::string &path, std::vector<std::uint8_t> &image) {
    return capture::loadFlashImage(path.c_str(), image);
}

Status programFlash(std::uint32_t fpgaHandle, const std::vector<std::uint8_t> &image,
                    const FlashProgress &progress) {
    return frame::run([&](Devices &d) -> Status {
        // The export's checks of a loaded image, before the board is touched.
        if (image.empty()) return OMRA_ERR_FLASH_STATE;
        if (image.size() > capture::flashCapacity) return OMRA_ERR_FLASH_IMAGE;
        if (progress && !progress(FlashPhase::erasing, 0, 1)) return OMRA_ERR_CANCELLED;
        return capture::programFlashImage(
            d, fpgaHandle, image.data(), image.size(), [&](std::size_t written, std::size_t pages) {
                if (!progress) return true;
                // Called first once the erase is done, before the first page.
                if (written == 0 && !progress(FlashPhase::erasing, 1, 1)) return false;
                return progress(FlashPhase::programming, written, pages);
            });
    });
}

Status readFlash(std::uint32_t fpgaHandle, std::uint32_t address, std::size_t count,
                 std::vector<std::uint8_t> &out, const FlashProgress &progress) {
    return frame::run([&](Devices &d) -> Status {
        if (fpgaHandle == 0 || address > capture::flashCapacity ||
            count > capture::flashCapacity - address)
            return OMRA_ERR_FAILED;
        out.assign(count, 0);
        const std::size_t pages = (count + flashPageBytes - 1) / flashPageBytes;
        // Whole read transactions of the library's size, reported in pages.
        for (std::size_t done = 0; done < count;) {
            if (progress && !progress(FlashPhase::reading, done / flashPageBytes, pages))
                return OMRA_ERR_CANCELLED;
            const std::size_t n = std::min(capture::flashReadChunk, count - done);
            if (Status s = capture::flashRead(d, fpgaHandle, std::uint32_t(address + done), n,
                                              out.data() + done))
                return s;
            done += n;
        }
        if (progress) progress(FlashPhase::reading, pages, pages);
        return OMRA_OK;
    });
}

}  // namespace omra
