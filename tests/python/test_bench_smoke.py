"""The benchmark harness still runs: its quickest mode (tiny workloads, one
repetition, no valgrind) prints the table, the exception stop accuracy on a
few modules and one summary line per target.
Targets are not asserted here; speed is the benchmark's business."""
import os
import re
import subprocess
import sys

import support

RUN_BENCH = os.path.join(os.path.dirname(support.THIS_FILE), '..', '..', 'bench', 'run_bench.py')


class BenchmarkSmoke(support.unittest.TestCase):
    def test_quick_mode_prints_table_and_targets(self):
        proc = subprocess.Popen([sys.executable, RUN_BENCH, '--quick'], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        out, err = proc.communicate()
        self.assertEqual(proc.returncode, 0, out + err)
        self.assertTrue('FAILED:' not in out, out)
        rows = dict((line.split()[0], line.split()) for line in out.splitlines()
                    if re.match(r'^[a-z]+ +\d+ ', line))
        self.assertEqual(sorted(rows), ['calls', 'exceptions', 'pystone', 'threads'], out)
        for cells in rows.values():
            # name, size, nine configurations (some skipped, '-')
            self.assertEqual(len(cells), 11, out)
            for cell in cells[2:6]:
                self.assertTrue(re.match(r'^\d+\.\d+$', cell), out)
        self.assertTrue('size of calls: N x (fib(12) + 1000 method rounds)' in out, out)
        self.assertTrue(re.search(r'handled by the tracer \d+, run by method_calls\(\) \d+\n', out), out)
        self.assertTrue('Memory: peak resident size' in out, out)
        for title in ('5 standard-library test modules (quick)', 'our own programs'):
            self.assertTrue('Exception stops by kind: ' + title in out or
                            (support.PY_VERSION < (2, 7) and 'Exception stops by kind: not measured' in out), out)
        self.assertTrue('Breakpoints through the front ends' in out, out)
        targets = [line for line in out.splitlines() if line.startswith('TARGET ')]
        attach = [line for line in targets if line.startswith('TARGET attach ')]
        self.assertEqual(len(targets) - len(attach), 24, out)
        # Attaching is measured where gdb may trace the benchmark's program.
        self.assertTrue(len(attach) == 4 or 'Attaching: ' in out, out)
        for line in targets:
            self.assertTrue(re.search(r' (PASS|MISS)( \(not measured\))?$', line), line)


if __name__ == '__main__':
    support.main()
