"""The Dask recipe of docs/batches.md, run as it stands on a local cluster of four
process workers over a tree of the examples, against `pcxfilter batch --tree`."""

import filecmp
import os
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

pytest.importorskip("dask.bag", reason="Dask is not installed (Debian: python3-dask)")
pytest.importorskip("distributed", reason="Dask's distributed is not installed (Debian: python3-distributed)")


def recipe():
    """The indented block of docs/batches.md that is convert.py."""
    with open(os.path.join(SOURCE_DIR, "docs", "batches.md")) as file:
        lines = file.read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith('    """convert.py'))
    block = []
    for line in lines[start:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block).rstrip() + "\n"


def a_tree_of_the_examples(root):
    examples = os.path.join(SOURCE_DIR, "examples")
    names = sorted(n for n in os.listdir(examples) if n.endswith((".pcx", ".dcx")))
    assert names
    for k, name in enumerate(names):
        folder = root / ("photos" if k % 2 else "scans") / ("old" if k % 3 == 0 else "")
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(os.path.join(examples, name), folder / name)
    return names


def outputs(folder):
    return sorted(
        os.path.relpath(os.path.join(path, name), folder)
        for path, _folders, names in os.walk(folder)
        for name in names
    )


@pytest.mark.parametrize("to", ["png", "tiff"])
def test_the_dask_recipe_writes_what_batch_writes(tmp_path, to):
    (tmp_path / "convert.py").write_text(recipe())
    tree = tmp_path / "tree"
    a_tree_of_the_examples(tree)
    run = subprocess.run(
        [sys.executable, "convert.py", "tree", "out", to],
        cwd=tmp_path,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
    )
    assert run.returncode == 0, run.stdout.decode() + run.stderr.decode()
    inputs = outputs(tree)
    assert len(run.stdout.decode().splitlines()) == len(inputs)
    subprocess.run(
        [
            os.environ["PCXFILTER_CLI"],
            "batch",
            "-q",
            "--tree",
            "tree",
            "--out-dir",
            "batch",
            "--to",
            to,
            *(os.path.join("tree", name) for name in inputs),
        ],
        cwd=tmp_path,
        check=True,
    )
    expected = outputs(tmp_path / "batch")
    assert outputs(tmp_path / "out") == expected and len(expected) >= len(inputs)
    for name in expected:
        assert filecmp.cmp(tmp_path / "out" / name, tmp_path / "batch" / name, shallow=False), name
