// Appending rows to the FFT results file.
#include "files/results_file.hpp"

#include "files/text_file.hpp"

namespace omra::files {

namespace {

constexpr const char *headingNames =
    "Name\tFin\tFs\tVin\tENOB\tSINAD_C\tSNR_C\tSNR_FS\tSFDR_C\tSFDR_FS\tTHD\tNF\tH2\tH3\tH4\tH5\tH6\n";
constexpr const char *headingUnits =
    "\t(MHz)\t(MHz)\t(dBFS)\t-\t(dBc)\t(dBc)\t(dBFS)\t(dBc)\t(dBFS)\t(dBc)\t(dBFS)\t(dBc)\t(dBc)"
    "\t(dBc)\t(dBc)\t(dBc)\n";

}  // namespace

Status storeResults(const char *path, const char *rowName, std::uint8_t lineHeaderFlag,
                    const char *lineHeader, const FFTResults &r) {
    // A file that cannot be read is taken to be new.
    if (File probe = openFile(path, "r"); !probe) {
        File f = openFile(path, "a");
        if (!f) return openFailureStatus();
        std::fputs(headingNames, f.get());
        std::fputs(headingUnits, f.get());
    }
    File f = openFile(path, "a");
    if (!f) return openFailureStatus();
    if (lineHeaderFlag == 1) std::fprintf(f.get(), "%s\n", lineHeader);
    std::fprintf(f.get(),
                 "%s\t%3.2f\t%3.2f\t%3.2f\t%3.2f\t%3.2f\t%3.2f\t%3.2f\t%3.2f\t%3.2f\t%3.2f\t%3.2f"
                 "\t%3.2f\t%3.2f\t%3.2f\t%3.2f\t%3.2f\n",
                 rowName, r.Fin, r.Fs, r.Vin, r.ENOB, r.SINAD_C, r.SNR_C, r.SNR_FS, r.SFDR_C,
                 r.SFDR_FS, r.THD, r.NF, r.H2, r.H3, r.H4, r.H5, r.H6);
    return OMRA_OK;
}

}  // namespace omra::files
