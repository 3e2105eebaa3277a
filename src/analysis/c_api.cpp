// The C functions of analysis.h over the C++ analysis: options and results
// copied into plain records, exceptions turned into status codes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "code_stats.hpp"
#include "fft_plans.hpp"
#include "omra/analysis.h"
#include "omra/analysis.hpp"
#include "omra/status.hpp"

using namespace omra::analysis;

namespace {

// Runs f and turns the way it ends into a status. It is noexcept because its callers are C
// functions, which no exception may leave. An AnalysisError keeps the status it carries, a failed
// allocation has its own code, and whatever else is thrown counts as a bad argument. Locals of f
// are destroyed before the status is returned.
template <typename F> int32_t guarded(F &&f) noexcept {
    try {
        f();
        return OMRA_OK;
    } catch (const AnalysisError &e) {
        return e.status();
    } catch (const std::bad_alloc &) {
        return OMRA_ERR_ANALYSIS_NO_MEMORY;
    } catch (...) {
        return OMRA_ERR_ANALYSIS_ARGUMENT;
    }
}

// Throws on bad spans, so it has to be called inside guarded. The two enum casts accept whatever
// integer the caller gave; checkSpectrumOptions has to run on the result before it is used.
SpectrumOptions fromC(const OmraSpectrumOptions &o) {
    SpectrumOptions options;
    options.fsHz = o.fs_hz;
    // Zero means no input frequency was given, and finHz then keeps the value SpectrumOptions
    // starts with.
    if (o.fin_hz != 0)
        options.finHz = o.fin_hz;
    options.resolutionBits = o.resolution_bits;
    options.encoding = static_cast<Encoding>(o.encoding);
    options.window = static_cast<Window>(o.window);
    options.harmonics = o.harmonics;
    // Only -1 stands for "not set". Without this test a span of -2 would pass both conditions
    // below and be taken silently as -1.
    if (o.leakage_bins < -1 || o.dc_bins < -1)
        throw AnalysisError(OMRA_ERR_ANALYSIS_ARGUMENT, "spans must be -1 or more");
    // Zero is a real setting and is passed on; -1 leaves the option as SpectrumOptions has it.
    if (o.leakage_bins >= 0)
        options.leakageBins = static_cast<unsigned>(o.leakage_bins);
    if (o.dc_bins >= 0)
        options.dcBins = static_cast<unsigned>(o.dc_bins);
    return options;
}

// Fills a local record and copies it out in the last statement, so an exception on the way leaves
// the caller's record as it was.
void toC(const SpectrumResult &r, OmraSpectrumResult &out) {
    OmraSpectrumResult c;
    // Clears the harmonic entries the loop won't reach and starts warnings at 0, which the |=
    // further down depends on.
    std::memset(&c, 0, sizeof c);
    c.record = r.record();
    c.fs_hz = r.fsHz;
    c.fin_hz = r.finHz;
    c.enob_fs = r.enobFs;
    c.enbw_bins = r.enbwBins;
    c.worst_spur.frequency_hz = r.worstSpur.frequencyHz;
    c.worst_spur.dbc = r.worstSpur.dbc;
    c.worst_spur.dbfs = r.worstSpur.dbfs;
    c.worst_spur.bin = static_cast<uint32_t>(r.worstSpur.bin);
    c.worst_spur.harmonic_order = r.worstSpur.harmonicOrder;
    // Harmonics beyond OMRA_ANALYSIS_MAX_HARMONICS are dropped; the count tells the caller how
    // many entries are filled.
    c.harmonic_count = static_cast<uint32_t>(std::min<std::size_t>(r.harmonics.size(),
                                                                    OMRA_ANALYSIS_MAX_HARMONICS));
    for (uint32_t i = 0; i < c.harmonic_count; ++i) {
        const Harmonic &h = r.harmonics[i];
        // The values are matched to the C record's fields by position, so a change to the order of
        // those fields must be repeated here.
        c.harmonics[i] = {h.frequencyHz, h.foldedHz, h.dbc, h.dbfs, h.order,
                          static_cast<uint32_t>(h.bin), h.overlaps ? 1 : 0, h.counted ? 1u : 0u};
    }
    c.samples = static_cast<uint32_t>(r.samples);
    c.captures = static_cast<uint32_t>(r.captures);
    c.fundamental_bin = static_cast<uint32_t>(r.fundamentalBin);
    c.leakage_bins = r.leakageBins;
    c.dc_bins = r.dcBins;
    c.window = static_cast<int32_t>(r.window);
    c.coherent = r.coherent ? 1 : 0;
    for (Warning w : r.warnings)
        c.warnings |= static_cast<uint32_t>(w);
    // -1 tells the caller that no other window is suggested.
    c.suggested_window = r.suggestedWindow ? static_cast<int32_t>(*r.suggestedWindow) : -1;
    out = c;
}

// The plans and windows of the last length this thread analysed: a host that
// calls again with captures of one length pays for them once, as an Analyzer
// does; another length starts afresh, so one length's plans are all a thread
// keeps.
FftPlans &plansFor(std::size_t samples) {
    // Being per thread, the plans need no lock. The returned reference holds only until the same
    // thread asks for another length.
    thread_local std::unique_ptr<FftPlans> plans;
    thread_local std::size_t length = 0;
    // The null test covers the first call and also a call after make_unique has thrown, when
    // length still names the old size but no plans exist.
    if (!plans || length != samples) {
        // Freed before the new ones are built, so that two sets never take up memory together.
        plans.reset();
        plans = std::make_unique<FftPlans>();
        length = samples;
    }
    return *plans;
}

// T is double or uint16_t, with the captures stored back to back. Each capture's power is added
// into one average while the code counts build up beside it; the figures are then worked out once
// from both.
template <typename T>
int32_t analyzeSpectrum(const T *values, uint32_t captures, uint32_t samples,
                        const OmraSpectrumOptions *options, OmraSpectrumResult *result,
                        double *spectrum, uint32_t spectrumLength) {
    return guarded([&] {
        if (!values || !options || !result || captures == 0)
            throw AnalysisError(OMRA_ERR_ANALYSIS_ARGUMENT, "null pointer or no capture");
        // A real input of N samples has N/2 + 1 bins, so 1024 samples need room for 513 values.
        // With a null spectrum the length is ignored.
        if (spectrum && spectrumLength < samples / 2 + 1)
            throw AnalysisError(OMRA_ERR_ANALYSIS_BUFFER_TOO_SMALL, "spectrum buffer too short");
        SpectrumOptions o = fromC(*options);
        // Must come before addSpectrum and the final analysis, which take the options as already
        // checked.
        checkSpectrumOptions(o);
        FftPlans &plans = plansFor(samples);
        PowerSpectrum average;
        CodeStats stats;
        // Declared outside the loop so that its storage is reused: captures have equal length, and
        // only the first one allocates.
        std::vector<double> converted;
        for (uint32_t i = 0; i < captures; ++i) {
            // Widened before multiplying: with 65536 samples each, capture 70000 starts at
            // 4587520000, which does not fit in 32 bits.
            const T *first = values + std::size_t{i} * samples;
            std::span<const double> capture;
            // Doubles are read where the caller keeps them; 16-bit words are first widened into
            // the buffer.
            if constexpr (std::is_same_v<T, double>) {
                capture = std::span<const double>(first, samples);
            } else {
                converted.assign(first, first + samples);
                capture = converted;
            }
            addSpectrum(plans, average, capture, o);
            stats.add(capture, o.resolutionBits, o.encoding);
        }
        // The three arguments select the library's analyzeSpectrum, not this template.
        SpectrumResult r = analyzeSpectrum(average, o, &stats);
        // The caller's buffers are first written here, after every step that can fail, so an error
        // status means they are unchanged.
        toC(r, *result);
        if (spectrum)
            std::copy(r.spectrumDbfs.begin(), r.spectrumDbfs.end(), spectrum);
    });
}

// Shared by the double and word entry points. The DNL, INL and missing-code arrays are each
// optional, while the result record is required.
template <typename T>
int32_t analyzeLinearity(const T *values, uint64_t samples, uint32_t bits, int32_t encoding,
                         OmraLinearityResult *result, double *dnl, double *inl,
                         uint32_t codesLength, uint32_t *missing, uint32_t missingCapacity) {
    return guarded([&] {
        if (!values || !result)
            throw AnalysisError(OMRA_ERR_ANALYSIS_ARGUMENT, "null pointer");
        // Has to precede the shift below, which is undefined for a 32-bit value once bits reaches
        // 32.
        if (bits < 1 || bits > 24)
            throw AnalysisError(OMRA_ERR_ANALYSIS_ARGUMENT, "resolution must be 1..24 bits");
        // One entry per code is required: 4096 at 12 bits, 65536 at 16. The same length applies to
        // both arrays.
        if ((dnl || inl) && codesLength < (uint32_t{1} << bits))
            throw AnalysisError(OMRA_ERR_ANALYSIS_BUFFER_TOO_SMALL, "DNL/INL buffers too short");
        LinearityResult r;
        // Words go to linearity as they are, without the widening copy the spectrum path makes.
        if constexpr (std::is_same_v<T, double>) {
            r = linearity(std::span<const double>(values, samples), bits,
                          static_cast<Encoding>(encoding));
        } else {
            r = linearity(std::span<const uint16_t>(values, samples), bits,
                          static_cast<Encoding>(encoding));
        }
        OmraLinearityResult c;
        std::memset(&c, 0, sizeof c);
        c.dnl_min = r.dnlMin;
        c.dnl_max = r.dnlMax;
        c.inl_min = r.inlMin;
        c.inl_max = r.inlMax;
        c.dnl_min_code = r.dnlMinCode;
        c.dnl_max_code = r.dnlMaxCode;
        c.inl_min_code = r.inlMinCode;
        c.inl_max_code = r.inlMaxCode;
        c.first_code = r.firstCode;
        c.last_code = r.lastCode;
        // The full number found, even when the caller's array is smaller or null, so a caller can
        // compare it with the capacity it gave.
        c.missing_count = static_cast<uint32_t>(r.missingCodes.size());
        c.codes = static_cast<uint32_t>(r.dnl.size());
        c.samples = r.samples;
        *result = c;
        if (dnl)
            std::copy(r.dnl.begin(), r.dnl.end(), dnl);
        if (inl)
            std::copy(r.inl.begin(), r.inl.end(), inl);
        if (missing) {
            // A short array gets the first codes that fit and is no error, unlike short DNL or INL
            // buffers.
            std::size_t n = std::min<std::size_t>(missingCapacity, r.missingCodes.size());
            std::copy_n(r.missingCodes.begin(), n, missing);
        }
    });
}

} // namespace

extern "C" {

OMRA_ANALYSIS_API const char *OMRA_ANALYSIS_CALL omraAnalysisVersion(void) {
    return "1.0.0";
}

// Never returns null: a status without a meaning gives a fallback text, so the result can be
// printed directly.
OMRA_ANALYSIS_API const char *OMRA_ANALYSIS_CALL omraAnalysisStatusText(int32_t status) {
    // The library's one table of codes; its texts are literals, so
    // zero-terminated.
    std::string_view meaning = omra::statusMeaning(status);
    return meaning.empty() ? "unknown status" : meaning.data();
}

// Returns null when there is no text for the value, so the caller must test it before printing.
OMRA_ANALYSIS_API const char *OMRA_ANALYSIS_CALL omraAnalysisWarningText(uint32_t warning) {
    std::string_view text = warningText(static_cast<Warning>(warning));
    return text.empty() ? nullptr : text.data();
}

OMRA_ANALYSIS_API const char *OMRA_ANALYSIS_CALL omraAnalysisWindowName(int32_t window) {
    std::string_view name = windowName(static_cast<Window>(window));
    return name.empty() ? nullptr : name.data();
}

// A null pointer is ignored, since there is no status to return. The record is cleared first, then
// given values that fromC understands.
OMRA_ANALYSIS_API void OMRA_ANALYSIS_CALL omraDefaultSpectrumOptions(OmraSpectrumOptions *options) {
    if (!options)
        return;
    *options = {};
    // At a sample rate of 1, frequencies read as fractions of the sample rate.
    options->fs_hz = 1.0;
    options->fin_hz = 0.0;
    options->resolution_bits = 16;
    options->encoding = OMRA_ENCODING_OFFSET_BINARY;
    options->window = OMRA_WINDOW_NONE;
    options->harmonics = 6;
    // Both spans at -1 make fromC leave the library's own choice in place.
    options->leakage_bins = -1;
    options->dc_bins = -1;
}

OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraAnalyzeSpectrum(
    const double *codes, uint32_t captures, uint32_t samples, const OmraSpectrumOptions *options,
    OmraSpectrumResult *result, double *spectrum_dbfs, uint32_t spectrum_length) {
    return analyzeSpectrum(codes, captures, samples, options, result, spectrum_dbfs,
                           spectrum_length);
}

OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraAnalyzeSpectrumWords(
    const uint16_t *words, uint32_t captures, uint32_t samples, const OmraSpectrumOptions *options,
    OmraSpectrumResult *result, double *spectrum_dbfs, uint32_t spectrum_length) {
    return analyzeSpectrum(words, captures, samples, options, result, spectrum_dbfs,
                           spectrum_length);
}

OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraAnalyzeLinearity(
    const double *codes, uint64_t samples, uint32_t resolution_bits, int32_t encoding,
    OmraLinearityResult *result, double *dnl, double *inl, uint32_t codes_length,
    uint32_t *missing_codes, uint32_t missing_capacity) {
    return analyzeLinearity(codes, samples, resolution_bits, encoding, result, dnl, inl,
                            codes_length, missing_codes, missing_capacity);
}

OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraAnalyzeLinearityWords(
    const uint16_t *words, uint64_t samples, uint32_t resolution_bits, int32_t encoding,
    OmraLinearityResult *result, double *dnl, double *inl, uint32_t codes_length,
    uint32_t *missing_codes, uint32_t missing_capacity) {
    return analyzeLinearity(words, samples, resolution_bits, encoding, result, dnl, inl,
                            codes_length, missing_codes, missing_capacity);
}

// Only codes is required; each output may be null and is written only once the computation has
// succeeded.
OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraLinearityPhases(const double *codes, uint64_t samples,
                                                                 uint32_t resolution_bits,
                                                                 int32_t encoding, uint64_t *phases,
                                                                 uint64_t *phases_needed,
                                                                 uint64_t *suggested_cycles) {
    return guarded([&] {
        if (!codes)
            throw AnalysisError(OMRA_ERR_ANALYSIS_ARGUMENT, "null pointer");
        LinearityResult r = linearityPhases(std::span<const double>(codes, samples), resolution_bits,
                                            static_cast<Encoding>(encoding));
        if (phases)
            *phases = r.phases;
        if (phases_needed)
            *phases_needed = r.phasesNeeded;
        if (suggested_cycles)
            *suggested_cycles = r.suggestedCycles;
    });
}

// With both outputs null the call still returns the status for its arguments.
OMRA_ANALYSIS_API int32_t OMRA_ANALYSIS_CALL omraCoherentFrequency(double fs_hz, double fin_hz,
                                                                   uint32_t samples,
                                                                   double *coherent_fin_hz,
                                                                   uint64_t *cycles) {
    return guarded([&] {
        CoherentFrequency c = coherentFrequency(fs_hz, fin_hz, samples);
        if (coherent_fin_hz)
            *coherent_fin_hz = c.finHz;
        if (cycles)
            *cycles = c.cycles;
    });
}

} // extern "C"
