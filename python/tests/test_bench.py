import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import omra


@pytest.fixture
def bench(in_tmp):
    with omra.Bench() as b:
        yield b


def test_search_finds_both_boards(bench):
    s = bench.search
    assert s.status == 0
    assert s.fpga_handle and s.fifo_handle and s.converter_handle
    assert s.device_type == 27


def test_registers_write_then_read_back(bench):
    bench.write({0x020: 0x5A, 0x021: 0x0F})
    assert list(bench.read([0x020, 0x021])) == [0x5A, 0x0F]
    values = bench.read_all()
    assert values.dtype == np.uint8 and values.shape == (61,)


def test_compare_gives_one_value_per_readable_register(bench):
    bank1, bank2 = bench.compare(0x020, 0x022)
    assert bank1.shape == bank2.shape == (3,)


def test_capture_returns_codes_of_the_converter_width(bench, in_tmp):
    ch0, ch1 = bench.capture(4096)
    assert ch0.dtype == np.uint16 and ch0.shape == ch1.shape == (4096,)
    assert ch0.max() < 4096 and ch0.max() > ch0.min()  # 12-bit codes of a sine
    assert (in_tmp / "test.txt").exists()


def test_info_and_forced_calibration(bench):
    info = bench.info()
    assert len(info.version) == 4
    bias = bench.calibrate(mode=1, group=0, member=0)
    assert len(bias) == 12
    assert bench.calibrate() is None


def test_clock_table_then_synthesizer(bench, in_tmp):
    table = in_tmp / "clock.txt"
    bench.clock_add(10000, table)
    assert table.read_text().strip()
    bench.clock_set(10000, table)


def test_errors_carry_status_and_meaning(bench, in_tmp):
    with pytest.raises(omra.OmraError) as e:
        bench.clock_set(12345, in_tmp / "missing-table.txt")
    assert e.value.status == 213
    assert e.value.call == "omraSetVraxDfsClock"
    assert e.value.meaning
    with pytest.raises(omra.OmraError) as e:
        bench.capture(4096, port=2)
    assert e.value.status == 120


def test_closed_bench_refuses_work(in_tmp):
    b = omra.Bench()
    b.close()
    b.close()  # a second close does nothing
    with pytest.raises(ValueError):
        b.read_all()


def test_flash_programs_with_progress_and_reads_back(bench, in_tmp):
    image = bytes(range(256)) * 3 + b"\x5a" * 10  # four pages, the last one short
    path = in_tmp / "image.bin"
    path.write_bytes(image)
    seen = []
    bench.flash(path, lambda phase, done, total: seen.append((phase, done, total)))
    assert seen[-1] == ("programming", 4, 4)
    assert ("erasing", 1, 1) in seen
    assert bench.read_flash(len(image)) == image


def test_flash_cancel_stops_with_its_code(bench, in_tmp):
    path = in_tmp / "image.bin"
    path.write_bytes(b"\xa5" * 2048)
    with pytest.raises(omra.OmraError) as e:
        bench.flash(path, lambda phase, done, total: phase != "programming" or done < 2)
    assert e.value.status == 241
    # The board is ready for the next run.
    bench.flash(path)


def test_exception_in_progress_reaches_the_caller(bench, in_tmp):
    path = in_tmp / "image.bin"
    path.write_bytes(b"\x01" * 512)

    def boom(*_):
        raise KeyError("stop")
    with pytest.raises(KeyError):
        bench.flash(path, boom)


def test_register_ranges_and_formats():
    from omra import _native
    assert len(_native.readable_addresses()) == 61
    assert _native.readable_count(0x020, 0x022) == 3
    assert _native.sample_format(27) == (12, 1)
    with pytest.raises(omra.OmraError):
        _native.sample_format(59)


def test_simulated_signal_moves_the_capture(bench):
    bench.set_simulated_signal(1e6, 0.1)
    ch0, _ = bench.capture(4096)
    small = int(ch0.max()) - int(ch0.min())
    bench.set_simulated_signal(1e6, 0.9)
    ch0, _ = bench.capture(4096)
    assert int(ch0.max()) - int(ch0.min()) > 5 * small


@pytest.mark.skipif(not os.environ.get("OMRA_TOOL"), reason="needs the omra tool (OMRA_TOOL)")
@pytest.mark.parametrize("device_type", [None, 51])
def test_capture_gives_the_samples_omra_capture_gives(tmp_path, device_type):
    # Each in a fresh process on a fresh simulated bench; device type 51 is
    # not the search's (27), so the simulated converter must be told it.
    chosen = [] if device_type is None else ["--device-type", str(device_type)]
    # The tool writes the channels the converter has: 27 has one, 51 two.
    outputs = ["a.txt"] if device_type is None else ["a.txt", "b.txt"]
    subprocess.run([os.environ["OMRA_TOOL"], "--sim", "capture", "--samples", "2048",
                    "--out", *outputs, *chosen], cwd=tmp_path, check=True,
                   capture_output=True)
    tool = [np.loadtxt(tmp_path / name, dtype=np.uint16) for name in outputs]
    script = ("import sys, numpy as np, omra\n"
              "with omra.Bench() as b:\n"
              f"    ch0, ch1 = b.capture(2048, device_type={device_type!r})\n"
              "np.save('ch0.npy', ch0); np.save('ch1.npy', ch1)\n")
    env = dict(os.environ, OMRA_PLATFORM="sim",
               PYTHONPATH=str(Path(omra.__file__).resolve().parent.parent))
    subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, check=True)
    python = [np.load(tmp_path / name) for name in ("ch0.npy", "ch1.npy")]
    for written, captured in zip(tool, python):
        assert np.array_equal(written, captured)
    if device_type == 51:
        assert python[1].max() > python[1].min()  # both channels carry the sine


def test_search_policy_on_a_bench_without_its_capture_board(tmp_path):
    # A fresh process per platform: the binding is the process's.
    script = ("import omra\n"
              "try:\n"
              "    omra.Bench()\n"
              "    print('strict handed out')\n"
              "except omra.OmraError as e:\n"
              "    print('strict', e.status, e.call)\n"
              "with omra.Bench(strict=False) as b:\n"
              "    s = b.search\n"
              "    print('partial', s.status, bool(s.converter_handle), s.fifo_handle, s.device_type)\n"
              "    print('registers', len(b.read_all()))\n")
    env = dict(os.environ, OMRA_PLATFORM="sim:adc-only",
               PYTHONPATH=str(Path(omra.__file__).resolve().parent.parent))
    out = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, check=True,
                         capture_output=True, text=True).stdout.split("\n")
    assert out[0] == "strict 200 omraSearchBoard"
    assert out[1] == "partial 200 True 0 27"
    assert out[2] == "registers 61"
