"""The probe: a breakpoint on its one line, reached after the test module
has run, fires only if tracing was still on."""

PROBE_LINE = 7

def probe():
    return 1
