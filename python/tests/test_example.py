"""The example script runs and writes its PNG."""

import subprocess
import sys

from conftest import environment_path


def test_receptor_dimerisation_example_writes_a_png(output_dir):
    script = environment_path("QRTCORE_EXAMPLES") / "python" / "receptor_dimerisation.py"
    png = output_dir / "receptor_dimerisation.png"
    png.unlink(missing_ok=True)
    run = subprocess.run([sys.executable, str(script), "--output", str(png)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert "<Network: 6 species, 12 reactions, complete>" in run.stdout
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert png.stat().st_size > 10_000
