"""A case pickles (and deep-copies) as its document and its source: the
copy is the same case, solved to the same bits, and the settings that come
from the case file's place ("MDIR") stay those of the original."""

import copy
import pickle

import hcrkin


def test_a_case_round_trips_through_pickle_and_deepcopy(example):
    changed = example.with_changes({"reactions[2].multiplier": 0.005})
    for again in (pickle.loads(pickle.dumps(changed)), copy.deepcopy(changed), copy.copy(changed)):
        assert type(again) is hcrkin.Case and again is not changed
        assert (again.data, again.source, again.title, again.stages) == (
            changed.data, changed.source, changed.title, changed.stages)
        assert again.solve_bed().profile.equals(changed.solve_bed().profile)
        again.apply_host_settings()
        mdir = hcrkin.host.text_setting("MDIR")
        changed.apply_host_settings()
        assert hcrkin.host.text_setting("MDIR") == mdir


def test_a_case_from_a_dict_round_trips(example):
    case = hcrkin.Case.from_dict(example.data)
    again = pickle.loads(pickle.dumps(case))
    assert again.source is None and again.data == case.data
    assert again.solve_block().variables.equals(case.solve_block().variables)
