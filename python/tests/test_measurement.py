import pytest

import omra


def settings(**changes):
    s = omra.TestSettings(device_name="ADC12", resolution=12, fs=10000000, fin=1000000,
                          number_of_samples=8192, data_stream=0, data_encoding=0, coherency=1,
                          fixed_parameter=0, enable_fft_averaging=0, number_of_trials=3,
                          store_to_file=0, line_header="lot-7", file_path="samples",
                          comments="bench")
    for k, v in changes.items():
        setattr(s, k, v)
    return s


def test_a_settings_file_gives_a_row_per_trial(in_tmp):
    omra.store_settings(in_tmp / "adc12.set", settings())
    seen = []
    rows = omra.run_test(in_tmp / "adc12.set", in_tmp / "results.txt",
                         lambda trial, trials: seen.append((trial, trials)))
    assert seen == [(1, 3), (2, 3), (3, 3)]
    assert [(r.name, r.trial) for r in rows] == [("ADC12", 1), ("ADC12", 2), ("ADC12", 3)]
    # The simulated bench gives a coherent, ideal 12-bit sine at the plan's rate.
    assert rows[0].results["SNR_FS"] == pytest.approx(6.02 * 12 + 1.76, abs=0.5)
    assert rows[0].results["Fs"] == pytest.approx(10.0)
    text = (in_tmp / "results.txt").read_text()
    assert "lot-7" in text and text.count("ADC12") == 3


def test_averaging_gives_one_row(in_tmp):
    omra.store_settings(in_tmp / "avg.set", settings(enable_fft_averaging=1))
    rows = omra.run_test(in_tmp / "avg.set")
    assert [(r.name, r.trial) for r in rows] == [("ADC12", 0)]


def test_a_setting_without_meaning_is_refused(in_tmp):
    omra.store_settings(in_tmp / "bad.set", settings(data_stream=7))
    with pytest.raises(omra.OmraError) as e:
        omra.run_test(in_tmp / "bad.set")
    assert e.value.status == 250
    assert "Data stream" in e.value.meaning


def results_rows(path):
    return [line for line in path.read_text().splitlines() if line.startswith("ADC12\t")]


def stop_at_two(trial, trials):
    return trial < 2


def interrupt_at_two(trial, trials):
    if trial == 2:
        raise KeyboardInterrupt


@pytest.mark.parametrize("progress, rows_returned", [(stop_at_two, 2), (interrupt_at_two, None)])
def test_a_test_stops_after_the_trial_its_progress_stops(in_tmp, progress, rows_returned):
    # Returning False keeps the rows so far; raising (Ctrl-C) raises once the
    # boards are closed. Either way trials 3..50 never run.
    omra.store_settings(in_tmp / "long.set", settings(number_of_trials=50))
    if rows_returned is None:
        with pytest.raises(KeyboardInterrupt):
            omra.run_test(in_tmp / "long.set", in_tmp / "results.txt", progress)
    else:
        rows = omra.run_test(in_tmp / "long.set", in_tmp / "results.txt", progress)
        assert [r.trial for r in rows] == [1, 2]
    assert len(results_rows(in_tmp / "results.txt")) == 2
    # The boards were closed: the next run starts afresh.
    assert len(omra.run_test(in_tmp / "long.set", None, lambda t, n: t < 1)) == 1


def test_every_row_of_a_long_test_is_returned(in_tmp):
    omra.store_settings(in_tmp / "many.set", settings(number_of_trials=300, number_of_samples=1024))
    rows = omra.run_test(in_tmp / "many.set")
    assert [r.trial for r in rows] == list(range(1, 301))
