// Exports of the measurement files. They touch only their files, so they
// run without a platform.
#include "files/address_value_file.hpp"
#include "files/results_file.hpp"
#include "files/sample_data_file.hpp"
#include "files/settings_file.hpp"
#include "frame/export_guard.hpp"
#include "omra/omra.h"

using omra::frame::guarded;

extern "C" {

// Passes each export's arguments to the matching function in omra::files, inside guarded so that
// an exception comes back as a status and does not cross the C interface. Storing and restoring
// mirror each other for settings and address/value lists, while samples and results are only
// stored. Nothing is kept between calls, so the exports can be called in any order. Pointers go on
// as given, except that the settings and results structs are dereferenced here and must not be
// null.
OMRA_API int32_t OMRA_CALL omraStoreSettingsToFile(const char *Path, const char *DeviceName,
                                                   const StoreSettings *Settings,
                                                   const char *LineHeader, const char *FilePath,
                                                   const char *Comments) {
    return guarded([&] {
        return omra::files::storeSettings(Path, DeviceName, *Settings, LineHeader, FilePath,
                                          Comments);
    });
}

// Every result goes straight into the caller's memory. The text buffers come without a size, so
// the caller must make them large enough for what the file holds.
OMRA_API int32_t OMRA_CALL omraRestoreSettingsFromFile(
    const char *Path, char *DeviceName, uint32_t *Resolution, uint32_t *Fs, uint32_t *Fin,
    uint32_t *NumberOfSamples, uint32_t *DataStream, uint32_t *DataEncoding,
    uint32_t *Coherency, uint32_t *FixedParameter, uint32_t *EnableFftAveraging,
    uint32_t *NumberOfTrials, uint32_t *StoreToFile, char *LineHeader, char *FilePath,
    char *Comments) {
    return guarded([&] {
        // The eleven numeric outputs are matched by position and share one type. Swapping two of
        // them still compiles but puts the values in the wrong variables, so this order must
        // follow the member order of SettingsOutputs.
        const omra::files::SettingsOutputs out{
            DeviceName,
            {Resolution, Fs, Fin, NumberOfSamples, DataStream, DataEncoding, Coherency,
             FixedParameter, EnableFftAveraging, NumberOfTrials, StoreToFile},
            LineHeader,
            FilePath,
            Comments};
        return omra::files::restoreSettings(Path, out);
    });
}

OMRA_API int32_t OMRA_CALL omraStoreSPISettingsToFile(const char *Path, uint32_t Count,
                                                      const uint32_t *Addresses,
                                                      const uint32_t *Values) {
    return guarded(
        [&] { return omra::files::storeAddressValueFile(Path, Count, Addresses, Values); });
}

// There is no capacity argument, unlike the Count of the storing call; both arrays need room for
// all the pairs in the file.
OMRA_API int32_t OMRA_CALL omraRestoreSPISettingsFromFile(const char *Path, uint32_t *Addresses,
                                                          uint32_t *Values) {
    return guarded([&] { return omra::files::restoreAddressValueFile(Path, Addresses, Values); });
}

// One Count serves both channels, so DataCh0 and DataCh1 are described as equally long.
OMRA_API int32_t OMRA_CALL omraStoreAcquisitionDataToFile(const char *PathCh0,
                                                          const char *PathCh1, uint32_t Count,
                                                          const uint16_t *DataCh0,
                                                          const uint16_t *DataCh1) {
    return guarded([&] {
        return omra::files::storeSampleFiles(PathCh0, PathCh1, Count, DataCh0, DataCh1);
    });
}

OMRA_API int32_t OMRA_CALL omraStoreResultsToFile(const char *Path, const char *RowName,
                                                  uint8_t LineHeaderFlag, const char *LineHeader,
                                                  const FFTResults *Results) {
    return guarded([&] {
        return omra::files::storeResults(Path, RowName, LineHeaderFlag, LineHeader, *Results);
    });
}

}  // extern "C"
