/// @file
/// omra analysis, C++ interface: the same computation as analysis.h, with
/// standard containers in and out and errors as exceptions.
///
/// The conventions (full scale, dBc signs, NF, ENOB, spans, folding) are those
/// described at the top of analysis.h. Link omra_analysis_static (or the shared
/// omra_analysis, whose C functions this interface does not need).
#ifndef OMRA_ANALYSIS_HPP
#define OMRA_ANALYSIS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "omra/analysis.h"

namespace omra::analysis {

/** Window applied to each capture before its transform. */
enum class Window : int32_t {
    None = OMRA_WINDOW_NONE,                        ///< rectangular: for coherent captures
    Hann = OMRA_WINDOW_HANN,                        ///< 2 terms
    BlackmanHarris4 = OMRA_WINDOW_BLACKMAN_HARRIS_4, ///< 4 terms, -92 dB side lobes
    BlackmanHarris7 = OMRA_WINDOW_BLACKMAN_HARRIS_7, ///< 7 terms, about -180 dB side lobes
    FlatTop = OMRA_WINDOW_FLAT_TOP,                 ///< 5 terms, flat within 0.01 dB
};

/** How input values map to codes. */
enum class Encoding : int32_t {
    OffsetBinary = OMRA_ENCODING_OFFSET_BINARY,     ///< codes 0 .. 2^N-1 as given
    TwosComplement = OMRA_ENCODING_TWOS_COMPLEMENT, ///< N-bit words, the top half negative
};

/** A warning of a spectrum analysis; the values are the OMRA_WARN_* bits. */
enum class Warning : uint32_t {
    NonCoherent = OMRA_WARN_NON_COHERENT,         ///< no window, and the fundamental leaks
    Clipped = OMRA_WARN_CLIPPED,                  ///< too many samples on an end code
    OutOfRange = OMRA_WARN_OUT_OF_RANGE,          ///< values outside the N-bit code range
    NearDc = OMRA_WARN_NEAR_DC,                   ///< fundamental span meets the DC span
    NearNyquist = OMRA_WARN_NEAR_NYQUIST,         ///< fundamental span reaches Fs/2
    HarmonicOverlap = OMRA_WARN_HARMONIC_OVERLAP, ///< a harmonic's span meets DC, the fundamental or a lower one
    WindowLeakage = OMRA_WARN_WINDOW_LEAKAGE,     ///< the window leaks the tone above the noise
};

/** A failed analysis: `status()` is the OMRA_ERR_ANALYSIS_* code the C
 *  interface returns for the same fault. */
class AnalysisError : public std::runtime_error {
public:
    /** A fault with its status code and a message. */
    AnalysisError(int32_t status, const std::string &what) : std::runtime_error(what), status_(status) {}
    /** The status code of the fault. */
    int32_t status() const noexcept { return status_; }

private:
    int32_t status_;
};

/** Options of a spectrum analysis; see OmraSpectrumOptions for each field. */
struct SpectrumOptions {
    double fsHz = 1.0;                  ///< sampling rate, > 0
    std::optional<double> finHz;        ///< none: the largest tone outside DC
    unsigned resolutionBits = 16;       ///< N, 1..24
    Encoding encoding = Encoding::OffsetBinary; ///< how values map to codes
    Window window = Window::None;       ///< applied before the transform
    unsigned harmonics = 6;             ///< K: harmonics 2..K, 2..51
    std::optional<unsigned> leakageBins; ///< none: the window's main-lobe half-width
    std::optional<unsigned> dcBins;      ///< none: the leakage span
};

/** One harmonic of the fundamental. */
struct Harmonic {
    unsigned order = 0;        ///< 2..K
    double frequencyHz = 0;    ///< order x Fin
    double foldedHz = 0;       ///< where it lies in the first Nyquist zone
    double dbc = 0;            ///< its power over the fundamental's (negative)
    double dbfs = 0;           ///< its power over full scale
    std::size_t bin = 0;       ///< its peak bin
    bool overlaps = false;     ///< its span meets DC's, the fundamental's or a lower harmonic's
    bool counted = false;      ///< its power is in THD, SINAD and SFDR (false: its peak bin is another's)
};

/** The largest spur outside DC and the fundamental. */
struct Spur {
    std::size_t bin = 0;       ///< its peak bin
    double frequencyHz = 0;    ///< its span's power-weighted centre; a harmonic's folded frequency
    double dbc = 0;            ///< its power over the fundamental's (negative; -infinity: no spur)
    double dbfs = 0;           ///< its power over full scale
    unsigned harmonicOrder = 0; ///< 2..K when the spur is a harmonic, else 0
};

/** Result of a spectrum analysis. */
struct SpectrumResult {
    double fsHz = 0;           ///< the sampling rate analysed with
    double finHz = 0;          ///< from the fundamental span's power-weighted centre
    double vinDbfs = 0;        ///< Vin
    double enob = 0;           ///< (SINAD_C - 1.76)/6.02
    double enobFs = 0;         ///< (SINAD_C - Vin - 1.76)/6.02
    double sinadDbc = 0;       ///< SINAD_C: over noise and harmonics, positive
    double snrDbc = 0;         ///< SNR_C: over noise, positive
    double snrDbfs = 0;        ///< SNR_C - Vin
    double sfdrDbc = 0;        ///< SFDR_C: over the worst spur, positive
    double sfdrDbfs = 0;       ///< SFDR_C - Vin
    double thdDbc = 0;         ///< power sum of H2..HK, negative
    double nfDbfs = 0;         ///< average noise power per bin
    std::vector<Harmonic> harmonics; ///< orders 2..K
    Spur worstSpur;            ///< the largest spur outside DC and the fundamental
    std::vector<Warning> warnings; ///< each raised once
    bool coherent = false;     ///< the fundamental lies on a whole bin and leaks nothing (see OmraSpectrumResult)
    std::size_t fundamentalBin = 0; ///< its peak bin
    std::size_t samples = 0;   ///< N, per capture
    std::size_t captures = 0;  ///< power spectra averaged
    unsigned leakageBins = 0;  ///< the spans used
    unsigned dcBins = 0;       ///< DC is bins 0..dcBins
    Window window = Window::None; ///< the window applied
    double enbwBins = 0;       ///< the window's equivalent noise bandwidth
    /** The fundamental's power the window leaves beyond its span, over the
     *  noise's (dB; -infinity for a tone on a whole bin). */
    double leakageOverNoiseDb = 0;
    /** With Warning::WindowLeakage or Warning::NonCoherent: the window that
     *  would keep the leakage under the noise; none: only a coherent capture. */
    std::optional<Window> suggestedWindow;
    /** The N/2 + 1 bins in dBFS, a tone's peak bin reading its level; bin k
     *  lies at k x Fs / N. */
    std::vector<double> spectrumDbfs;

    /** Harmonic of an order, or nullptr when it was not measured. */
    const Harmonic *harmonic(unsigned order) const noexcept;
    /** The 16 fields of a results row (Fin, Fs in MHz; H fields above K NaN). */
    FFTResults record() const noexcept;
    /** Whether a warning was raised. */
    bool has(Warning warning) const noexcept;
};

/** Result of a histogram linearity analysis. */
struct LinearityResult {
    unsigned resolutionBits = 0; ///< N
    unsigned firstCode = 0;    ///< lowest code that occurred (holds the overdrive)
    unsigned lastCode = 0;     ///< highest code that occurred
    std::vector<uint64_t> histogram; ///< 2^N counts, by code
    std::vector<double> dnl;   ///< 2^N, LSB; NaN for codes not measured
    std::vector<double> inl;   ///< 2^N, LSB; NaN for codes not measured
    double dnlMin = 0;         ///< LSB, over the measured codes
    double dnlMax = 0;         ///< LSB
    double inlMin = 0;         ///< LSB
    double inlMax = 0;         ///< LSB
    unsigned dnlMinCode = 0;   ///< where dnlMin lies (the lowest such code)
    unsigned dnlMaxCode = 0;   ///< where dnlMax lies
    unsigned inlMinCode = 0;   ///< where inlMin lies
    unsigned inlMaxCode = 0;   ///< where inlMax lies
    std::vector<unsigned> missingCodes; ///< between firstCode and lastCode, ascending
    uint64_t samples = 0;      ///< samples counted
    /** The sine's phases the samples met, as the inverse of the widest gap
     *  between them (in turns): a sine of C cycles in N samples with C/N near
     *  p/q meets about q phases; one prime to N, N of them. */
    uint64_t phases = 0;
    /** pi x 2^N: enough phases that the step between them, at the steepest
     *  point of a full-scale sine, stays under one code. */
    uint64_t phasesNeeded = 0;
    double cycles = 0;         ///< the sine's cycles in the capture, from its spectrum
    uint64_t suggestedCycles = 0; ///< the nearest count odd and prime to the samples: x Fs / N is a Fin that works
    /** Fewer phases than needed: the histogram samples a few phases, not the
     *  code widths, and DNL reads the gaps between them. */
    bool phasesTooFew() const noexcept { return phases < phasesNeeded; }
};

/** One-sided power spectrum: N/2 + 1 bins normalised so that a tone's span
 *  adds up to its power and white noise to its variance (in codes squared). */
struct PowerSpectrum {
    std::vector<double> bins;  ///< N/2 + 1 bins, codes squared
    std::size_t samples = 0;   ///< N of each capture
    std::size_t captures = 0;  ///< how many were averaged
    Window window = Window::None; ///< the window applied
};

class FftPlans;

/**
 * The analysis, keeping its FFT plans and windows between calls so that
 * repeated captures of one length pay for them once. Not for concurrent use:
 * give every thread its own Analyzer.
 */
class Analyzer {
public:
    Analyzer();
    ~Analyzer();
    /** Takes over another's plans. */
    Analyzer(Analyzer &&) noexcept;
    /** Takes over another's plans. */
    Analyzer &operator=(Analyzer &&) noexcept;
    Analyzer(const Analyzer &) = delete;
    Analyzer &operator=(const Analyzer &) = delete;

    /** Power spectrum of one capture of codes (encoding applied, windowed).
     *  @throws AnalysisError */
    PowerSpectrum powerSpectrum(std::span<const double> codes, const SpectrumOptions &options);

    /** Adds one capture's power spectrum into a running average (`average`
     *  empty: it becomes the first). Captures must all have the same length
     *  and window. @throws AnalysisError */
    void accumulate(PowerSpectrum &average, std::span<const double> codes,
                    const SpectrumOptions &options);

    /** Analysis of one capture. @throws AnalysisError */
    SpectrumResult analyze(std::span<const double> codes, const SpectrumOptions &options);
    /** Analysis of one capture of 16-bit words. @throws AnalysisError */
    SpectrumResult analyze(std::span<const uint16_t> words, const SpectrumOptions &options);
    /** Analysis of the averaged power spectra of several captures of one
     *  length. @throws AnalysisError */
    SpectrumResult analyze(std::span<const std::vector<double>> captures,
                           const SpectrumOptions &options);

private:
    std::unique_ptr<FftPlans> plans_;
};

/** Analysis of a power spectrum already made (averaged or not); `codes` is
 *  only needed for the clipping check and may be empty. @throws AnalysisError */
SpectrumResult analyzePowerSpectrum(const PowerSpectrum &spectrum, const SpectrumOptions &options,
                                    std::span<const double> codes = {});

/** One-shot analysis of one capture (a fresh Analyzer). @throws AnalysisError */
SpectrumResult analyze(std::span<const double> codes, const SpectrumOptions &options);
/** One-shot analysis of one capture of 16-bit words. @throws AnalysisError */
SpectrumResult analyze(std::span<const uint16_t> words, const SpectrumOptions &options);
/** One-shot analysis of the averaged power spectra of several captures.
 *  @throws AnalysisError */
SpectrumResult analyze(std::span<const std::vector<double>> captures,
                       const SpectrumOptions &options);

/** Static linearity from a sine histogram. @throws AnalysisError */
LinearityResult linearity(std::span<const double> codes, unsigned resolutionBits,
                          Encoding encoding = Encoding::OffsetBinary);
/** The same for 16-bit words. @throws AnalysisError */
LinearityResult linearity(std::span<const uint16_t> words, unsigned resolutionBits,
                          Encoding encoding = Encoding::OffsetBinary);

/** Where a harmonic of a coherent input lands. */
struct FoldedHarmonic {
    unsigned order = 0;        ///< 2..K
    std::size_t bin = 0;       ///< its bin in the first Nyquist zone
    double foldedHz = 0;       ///< bin x Fs / N
};

/** The phase check of linearity() alone: `phases`, `phasesNeeded`, `cycles`
 *  and `suggestedCycles` of a result, the rest left empty.
 *  @throws AnalysisError for fewer than 16 samples or a bad resolution. */
LinearityResult linearityPhases(std::span<const double> codes, unsigned resolutionBits,
                                Encoding encoding = Encoding::OffsetBinary);

/** The nearest coherent input frequency; see omraCoherentFrequency. */
struct CoherentFrequency {
    double finHz = 0;          ///< cycles / N x Fs
    uint64_t cycles = 0;       ///< odd, prime to N, its harmonics apart
    std::vector<FoldedHarmonic> harmonics; ///< H2..HK, where each lands
};
/** The input frequency nearest `finHz` whose cycle count in `samples` is odd
 *  and prime to it, and whose tones up to the `harmonics`-th each lie on a bin
 *  more than `spanBins` from DC, short of Nyquist by more than `spanBins`,
 *  and more than 2 x `spanBins` from the fundamental and from one another
 *  (folded into the first Nyquist zone). Ties go to the lower frequency.
 *  `harmonics` 1 checks the fundamental alone.
 *  @throws AnalysisError for fs or fin not positive, fewer than 4 samples,
 *  harmonics not 1..51, or no such count. */
CoherentFrequency coherentFrequency(double fsHz, double finHz, std::size_t samples,
                                    unsigned harmonics = 5, unsigned spanBins = 1);

/** Codes of 16-bit words as doubles (no encoding applied yet). */
std::vector<double> toCodes(std::span<const uint16_t> words);

/** Window samples w[0..n-1] (periodic form, as used by the analysis). */
std::vector<double> windowSamples(Window window, std::size_t n);
/** The window's main-lobe half-width in bins: the default leakage span of a
 *  window (without one, a coherent tone's span is its own bin). */
unsigned mainLobeHalfWidth(Window window) noexcept;
/** The share of a tone's power that a window leaves beyond `spanBins` bins
 *  either side of its peak, for a tone `offsetBins` from a whole bin (the
 *  transform of a long capture). */
double windowLeakage(Window window, unsigned spanBins, double offsetBins);
/** The power-weighted centre, in bins from the peak bin, of the span of a
 *  tone `offsetBins` (-0.5..0.5) from that bin. */
double windowCentroid(Window window, unsigned spanBins, double offsetBins);
/** The window a capture between bins wants at a resolution: the first of
 *  Hann, Blackman-Harris 4 and 7 whose leakage beyond its main lobe, for a
 *  tone half-way between bins, stays 12 dB under an ideal converter's noise
 *  (Blackman-Harris 4 to 12 bits, 7 above). */
Window windowFor(unsigned resolutionBits);
/** The leakage guard's margin: leakage less than this many dB under the
 *  noise moves SNR by less than 0.3 dB. */
inline constexpr double kLeakageMarginDb = 12;
/** "none", "hann", "blackman-harris-4", "blackman-harris-7", "flat-top". */
std::string_view windowName(Window window) noexcept;
/** The window of a name (those above; also "bh4", "bh7", "flattop",
 *  "rectangular"), or nothing. */
std::optional<Window> parseWindow(std::string_view name) noexcept;
/** The meaning of a warning. */
std::string_view warningText(Warning warning) noexcept;
/** A warning's short name: "non-coherent", "clipped", "out-of-range",
 *  "near-dc", "near-nyquist", "harmonic-overlap", "window-leakage". */
std::string_view warningName(Warning warning) noexcept;

} // namespace omra::analysis

#endif // OMRA_ANALYSIS_HPP
