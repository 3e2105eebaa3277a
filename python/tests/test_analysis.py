import math

import numpy as np
import pytest

import omra

N = 8192
FS = 10e6


def sine(bits, cycles, amplitude=1.0, harmonics=(), offset=0.0, noise=0.0, n=N, seed=1):
    """Codes of a sine of `cycles` periods in n samples, rounded to `bits` bits."""
    t = np.arange(n)
    full = 2.0 ** (bits - 1)
    x = amplitude * np.sin(2 * np.pi * cycles * t / n)
    for order, dbc in harmonics:
        x = x + amplitude * 10 ** (dbc / 20) * np.sin(2 * np.pi * order * cycles * t / n)
    if noise:
        x = x + np.random.default_rng(seed).normal(0, noise / full, n)
    codes = np.round(full - 0.5 + (full - 0.5) * x + offset)
    return np.clip(codes, 0, 2 ** bits - 1)


@pytest.mark.parametrize("bits", [8, 12, 16])
def test_ideal_quantised_sine_meets_the_quantisation_limit(bits):
    m = omra.analyze(sine(bits, 1001), FS, bits)
    assert m.snr_dbfs == pytest.approx(6.02 * bits + 1.76, abs=0.3)
    assert m.coherent and not m.warnings
    assert m.fin_hz == pytest.approx(1001 * FS / N)
    assert m.results_row()["Fs"] == pytest.approx(10.0)


def test_injected_and_folded_harmonics_are_read_back():
    # Fin near 0.24 Fs: H3 lies above Fs/2 and folds back into the first zone.
    cycles = 2001
    m = omra.analyze(sine(16, cycles, 0.9, harmonics=[(2, -70.0), (3, -80.0)]), FS, 16)
    h = {x.order: x for x in m.harmonics}
    assert h[2].dbc == pytest.approx(-70.0, abs=0.1)
    assert h[3].dbc == pytest.approx(-80.0, abs=0.1)
    assert h[3].frequency_hz == pytest.approx(3 * cycles * FS / N)
    assert h[3].folded_hz == pytest.approx(FS - 3 * cycles * FS / N)
    assert m.sfdr_dbc == pytest.approx(70.0, abs=0.1)
    assert m.thd_dbc == pytest.approx(10 * math.log10(1e-7 + 1e-8), abs=0.1)


def test_windowed_non_coherent_tone_agrees_with_coherent():
    coherent = omra.analyze(sine(14, 1001, 0.5, noise=2.0), FS, 14)
    leaky = omra.analyze(sine(14, 1001.37, 0.5, noise=2.0), FS, 14, window="blackman-harris-7")
    assert leaky.snr_dbc == pytest.approx(coherent.snr_dbc, abs=0.3)
    plain = omra.analyze(sine(14, 1001.37, 0.5, noise=2.0), FS, 14)
    assert "non-coherent" in plain.warnings


@pytest.mark.parametrize("bits", [8, 12, 14])
def test_resolution_left_out_is_that_of_the_largest_code(bits):
    m = omra.analyze(sine(bits, 1001), FS)
    assert m.vin_dbfs == pytest.approx(0.0, abs=0.05)
    assert m.snr_dbfs == pytest.approx(6.02 * bits + 1.76, abs=0.3)


def test_leaky_window_is_flagged_with_the_window_that_would_do():
    m = omra.analyze(sine(16, 1001.5, 0.9), FS, 16, window="blackman-harris-4")
    assert "window-leakage" in m.warnings and m.suggested_window == "blackman-harris-7"
    clean = omra.analyze(sine(16, 1001.5, 0.9), FS, 16, window="blackman-harris-7")
    assert not clean.warnings and clean.suggested_window is None


def test_noise_alone_has_no_fundamental():
    with pytest.raises(omra.OmraError) as e:
        omra.analyze(np.random.default_rng(3).normal(2048, 3, N).round(), FS, 12)
    assert e.value.status == 262


def test_averaging_takes_captures_by_rows():
    rows = np.stack([sine(12, 1001, 0.9, noise=1.0, seed=s) for s in range(4)])
    m = omra.analyze(rows, FS, 12)
    assert m.captures == 4 and m.samples == N


def test_linearity_finds_the_missing_code():
    codes = sine(8, 1001.37, 1.02, n=1 << 18)  # overdriven a little: every code is hit
    codes[codes == 77] = 78
    lin = omra.linearity(codes, 8)
    assert lin.missing_codes == [77]
    assert lin.dnl[77] == -1
    assert lin.dnl.shape == (256,)


@pytest.mark.parametrize("cycles, too_few", [(0.1234567 * N, True), (8091, False)])
def test_linearity_counts_the_phases_its_samples_met(cycles, too_few):
    lin = omra.linearity(sine(10, cycles, 1.02, n=N), 10)
    assert lin.phases_needed == math.ceil(math.pi * 1024)
    assert lin.phases_too_few == too_few
    assert lin.suggested_cycles % 2 == 1 and math.gcd(lin.suggested_cycles, N) == 1


def test_coherent_frequency_has_an_odd_prime_cycle_count_with_its_harmonics_apart():
    f, cycles = omra.coherent_frequency(FS, 1e6, N)
    assert cycles % 2 == 1 and math.gcd(cycles, N) == 1
    assert f == pytest.approx(cycles * FS / N)
    # 819.2 cycles: 819 puts H5 beside Nyquist (bin 4095), 821 is the nearest clear count.
    assert cycles == 821
    folded = [min(k * cycles % N, N - k * cycles % N) for k in range(1, 6)]
    assert all(1 < b < N // 2 - 1 for b in folded)
    assert all(abs(a - b) > 2 for i, a in enumerate(folded) for b in folded[:i])


def test_bad_input_raises_with_the_status():
    with pytest.raises(omra.OmraError) as e:
        omra.analyze(np.zeros(8), FS, 12)
    assert e.value.status != 0 and e.value.meaning
    with pytest.raises(ValueError):
        omra.analyze(sine(12, 11, n=64), FS, 12, window="triangle")


def test_a_simulated_capture_analyses_like_its_converter(in_tmp):
    with omra.Bench() as bench:
        ch0, _ = bench.capture(N)
    m = omra.analyze(ch0, FS, 12, window="blackman-harris-7")
    assert 9.0 < m.enob < 12.5
