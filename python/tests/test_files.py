import numpy as np
import pytest

import omra


def test_settings_round_trip(tmp_path):
    s = omra.TestSettings(device_name="ADC27", resolution=12, fs=10000000, fin=1100000,
                          number_of_samples=65536, data_stream=0, data_encoding=1,
                          coherency=1, fixed_parameter=0, enable_fft_averaging=1,
                          number_of_trials=4, store_to_file=1, line_header="run",
                          file_path="out", comments="bench")
    omra.store_settings(tmp_path / "s.txt", s)
    assert omra.restore_settings(tmp_path / "s.txt") == s


@pytest.mark.parametrize("text, pairs", [
    ("Address\tValue\n10\t2a\n05\tff\n", [(0x10, 0x2A), (0x05, 0xFF)]),
    ("Address\tValue\nzz\t01\n0b\t0c", [(0, 0), (0x0B, 0x0C)]),
    ("Address\tValue\n", []),
])
def test_address_values_read_as_the_library_reads_them(tmp_path, text, pairs):
    path = tmp_path / "av.txt"
    path.write_text(text)
    assert omra.restore_address_values(path) == pairs


def test_address_values_round_trip(tmp_path):
    pairs = [(0x00, 0x01), (0x7F, 0x80), (0xFF, 0x00)]
    omra.store_address_values(tmp_path / "av.txt", pairs)
    assert omra.restore_address_values(tmp_path / "av.txt") == pairs


def test_samples_round_trip(tmp_path):
    a = np.array([0, 1, 4095, 2048], dtype=np.uint16)
    b = a[::-1].copy()
    omra.store_samples(tmp_path / "a.txt", tmp_path / "b.txt", a, b)
    assert (omra.load_samples(tmp_path / "a.txt") == a).all()
    assert (omra.load_samples(tmp_path / "b.txt") == b).all()
    with pytest.raises(ValueError):
        omra.store_samples(tmp_path / "a.txt", tmp_path / "b.txt", a, b[:2])


def test_results_rows_append(tmp_path):
    row = {k: float(i) for i, k in enumerate(
        ["Fin", "Fs", "Vin", "ENOB", "SNR_C", "SINAD_C", "SNR_FS", "SFDR_C", "SFDR_FS",
         "THD", "NF", "H2", "H3", "H4", "H5", "H6"])}
    path = tmp_path / "results.txt"
    omra.store_results(path, "first", row)
    omra.store_results(path, "second", row, line_header="-- trial 2")
    text = path.read_text()
    assert "first" in text and "second" in text and "-- trial 2" in text


def test_register_list_file(tmp_path):
    path = tmp_path / "regs.txt"
    omra.store_register_list(path, [("REG_0x020", 0x020, 0x5A)])
    assert path.read_text().split() == ["REG_0x020", "0020", "5a"]
