import pytest

import omra


def plan(tmp, name="sweep.plan", frequencies="5M, 20M, 45M", extra=""):
    (tmp / name).write_text("device = ADC\ngenerator = sim\nfs = 100M\nsamples = 4096\ntrials = 2\n"
                            f"frequencies = {frequencies}\n{extra}")
    return tmp / name


def test_a_sweep_gives_a_row_per_point_and_its_verdict(in_tmp):
    (in_tmp / "limits.txt").write_text("sfdr_dbc 200 - fin 40M 50M\n")
    seen = []
    s = omra.run_sweep(plan(in_tmp, extra="limits = limits.txt\n"), in_tmp / "points.csv",
                       results=in_tmp / "results.txt", report=in_tmp / "report.html",
                       progress=lambda done, total, left: seen.append((done, total)))
    assert seen == [(1, 3), (2, 3), (3, 3)]
    assert not s.passed and not s.stopped
    assert [r["point"] for r in s.rows] == [1.0, 2.0, 3.0]
    assert [r["verdict"] for r in s.rows] == ["pass", "pass", "fail"]
    assert s.rows[2]["failed"] == ["sfdr_dbc"]
    # The simulated bench's ideal 12-bit converter, 1 dB below full scale.
    assert s.rows[0]["snr_dbfs_mean"] == pytest.approx(6.02 * 12 + 1.76, abs=0.5)
    assert s.rows[0]["vin_dbfs_mean"] == pytest.approx(-1, abs=0.1)
    assert s.rows[0]["trials"] == 2
    assert "<svg" in (in_tmp / "report.html").read_text()
    assert (in_tmp / "results.txt").read_text().count("ADC_p") == 3


def test_a_stopped_sweep_resumes(in_tmp):
    p = plan(in_tmp, frequencies="range 1M 40M count 6")
    s = omra.run_sweep(p, in_tmp / "points.csv", progress=lambda done, total, left: done < 2)
    assert s.stopped and len(s.rows) == 2
    seen = []
    s = omra.run_sweep(p, in_tmp / "points.csv", resume=True,
                       progress=lambda done, total, left: seen.append(done))
    assert seen == [3, 4, 5, 6] and not s.stopped and len(s.rows) == 6


def test_a_bad_plan_raises_with_its_line(in_tmp):
    (in_tmp / "bad.plan").write_text("fs = 100M\nfrequencies = 1M, fast\n")
    with pytest.raises(omra.OmraError) as e:
        omra.run_sweep(in_tmp / "bad.plan", in_tmp / "points.csv")
    assert e.value.status == 252 and "line 2" in str(e.value)
