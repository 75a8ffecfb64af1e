"""Runs pytest with the given arguments; exits 77 (CTest's skip) where pytest is
not installed for this interpreter."""

import sys

try:
    import pytest
except ImportError:
    print(f"skipped: pytest is not installed for {sys.executable} (Debian: python3-pytest)")
    sys.exit(77)

sys.exit(pytest.main(sys.argv[1:]))
