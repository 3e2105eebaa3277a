"""omra.runs over the run records' library: runs recorded from Python and
read back, listed through filters, compared and framed."""
import os

import pytest

from omra import OmraError, run_test, runs


def _row(trial, sinad, channel=0, **extra):
    return {"name": "ADC12", "channel": channel, "trial": trial, "sinad_dbc": sinad,
            "enob": (sinad - 1.76) / 6.02, "fin_hz": 1e6, **extra}


@pytest.fixture
def store(tmp_path):
    if not os.environ.get("OMRA_RECORDS_LIBRARY"):
        pytest.skip("no run records library in this build (OMRA_RECORDS_LIBRARY)")
    return str(tmp_path / "runs.sqlite")


def test_recorded_runs_come_back_as_dataclasses(store):
    with runs.Store(store, writable=True) as s:
        a = s.record({"kind": "test", "part": "p3", "labels": ["lot-A"], "device": "ADC12",
                      "rows": [_row(1, 70.0), _row(2, 71.0)]})
        b = s.record({"kind": "sweep", "part": "p17", "settings": "plan",
                      "rows": [_row(1, 60.0, point=0, point_params={"fin_hz": 1e6}),
                               _row(1, 58.0, point=1, point_params={"fin_hz": 2e6},
                                    spectrum_dbfs=[0.0, -90.5])]})
        c = s.record({"kind": "test", "part": "p17", "rows": [_row(1, 60.0)]})
    listed = runs.list_runs(store)
    assert [r.id for r in listed] == [c, b, a]
    assert listed[2].labels == ["lot-A"] and listed[2].rows == 2
    assert [r.id for r in runs.list_runs(store, part="p3")] == [a]
    assert [r.id for r in runs.list_runs(store, figures=["sinad_dbc<65"])] == [c, b]
    assert [r.id for r in runs.list_runs(store, kind="sweep")] == [b]

    run = runs.get_run(b, store)
    assert run.kind == "sweep" and run.settings == "plan"
    assert [r.point for r in run.rows] == [0, 1]
    assert run.rows[1].point_params == {"fin_hz": 2e6}
    assert run.rows[0].figures["sinad_dbc"] == 60.0 and run.rows[0].figures["thd_dbc"] is None
    assert run.rows[1].spectrum_dbfs is None
    assert runs.get_run(run.uid[:8], store, data=True).rows[1].spectrum_dbfs == [0.0, -90.5]

    cmp = runs.compare(a, c, store=store)
    assert cmp["lines"][0]["differences"]["sinad_dbc"] == [0.0, -10.0]
    assert cmp["lines"][1]["figures"]["sinad_dbc"] == [71.0, None]


def test_failures_raise_with_the_status(store, tmp_path):
    with pytest.raises(OmraError) as e:
        runs.list_runs(str(tmp_path / "nothing-here.sqlite"))
    assert e.value.status == 280 and "nothing was recorded" in e.value.meaning
    with runs.Store(store, writable=True) as s:
        s.record({"rows": []})
        with pytest.raises(OmraError) as e:
            s.get(9999)
        assert e.value.status == 282
        with pytest.raises(OmraError) as e:
            s.record({"kind": "lunch"})
        assert e.value.status == 1 and "capture, test or sweep" in e.value.meaning
    with pytest.raises(OmraError) as e:
        runs.Store("postgresql://u:pw@host/db")
    assert e.value.status == 283 and "pw@" not in e.value.meaning


def test_a_test_run_from_python_recorded_and_framed(store, in_tmp):
    with open("t.set", "w") as f:
        f.write("Device: ADC12\nResolution: 12 bit\nFs: 10000000\nFin: 1000000\n"
                "Number of samples: 4096\nData stream: 0\nData encoding: 0\nCoherency: 1\n"
                "Fixed parameter: 0\nEnable FFT averaging: 0\nNumber of trials: 2\n"
                "Store to file: 0\nLine header: \nFile path: x\nComments: x\n\n")
    made = run_test("t.set")
    with runs.Store(store, writable=True) as s:
        rid = s.record({"kind": "test", "part": "p3", "rows": [
            {"name": r.name, "channel": r.channel, "trial": r.trial,
             "sinad_dbc": r.results["SINAD_C"], "enob": r.results["ENOB"]} for r in made]})
    got = runs.rows(rid, store=store)
    assert [row.trial for _, row in got] == [1, 2]
    pandas = pytest.importorskip("pandas")
    df = runs.frame(rid, store=store)
    assert isinstance(df, pandas.DataFrame)
    assert list(df["trial"]) == [1, 2] and (df["sinad_dbc"] > 60).all()
