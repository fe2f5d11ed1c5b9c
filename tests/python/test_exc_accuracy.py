"""The accuracy measurement of handler prediction (bench/exc_accuracy.py)
adds up: on a few standard-library test modules, run with the option
precise_handlers off and on, every exception event is counted once as a
true, false, missed or right stop, the totals are the sums of the modules,
both runs agree on which events were truly uncaught, and the option loses
none of the true stops. The tested modules' own output stays out of the
report."""
import marshal
import os
import subprocess
import sys
import tempfile

import support

SCRIPT = os.path.join(os.path.dirname(support.THIS_FILE), '..', '..', 'bench', 'exc_accuracy.py')
# Quick ones whose exceptions meet the with-block, generator and re-raise
# rules.
MODULES = ['test_bisect', 'test_with', 'test_contextlib']
KINDS = ['tp', 'fp', 'fn', 'tn']


class AccuracyScriptTest(support.unittest.TestCase):
    def test_counts_add_up(self):
        # The script drives unittest's runner as it is from 2.7 on.
        if sys.version_info < (2, 7):
            return
        fd, path = tempfile.mkstemp()
        os.close(fd)
        try:
            proc = subprocess.Popen([sys.executable, SCRIPT, '--table', '--record=' + path] + MODULES,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out, err = proc.communicate()
            self.assertEqual(0, proc.returncode, out + err)
            f = open(path, 'rb')
            try:
                data = marshal.load(f)
            finally:
                f.close()
        finally:
            os.remove(path)

        for setting in ('off', 'on'):
            run = data[setting]
            self.assertEqual(MODULES, [m['name'] for m in run['modules']], setting)
            for m in run['modules']:
                self.assertEqual(m['events'], sum([m[k] for k in KINDS]), (setting, m))
            for k in KINDS + ['events', 'tests']:
                self.assertEqual(run['totals'][k], sum([m[k] for m in run['modules']]), (setting, k))
        for off, on in zip(data['off']['modules'], data['on']['modules']):
            self.assertEqual(off['tp'] + off['fn'], on['tp'] + on['fn'], (off, on))
            self.assertTrue(on['tp'] >= off['tp'], (off, on))
            self.assertTrue(on['fp'] <= off['fp'], (off, on))
        self.assertEqual(0, data['on']['totals']['fn'], data['on'])

        # The report is the table and nothing of the tests' own output.
        lines = out.strip().splitlines()
        self.assertTrue(lines[0].startswith('Exception stops by kind: 3 standard-library test modules'), out)
        for label, k in (('true stops', 'tp'), ('false stops', 'fp'), ('missed stops', 'fn'),
                         ('right non-stops', 'tn')):
            row = [l for l in lines if l.strip().startswith(label)]
            self.assertEqual(1, len(row), out)
            cells = row[0].split(')')[-1].split()
            self.assertEqual([data['off']['totals'][k], data['on']['totals'][k]],
                             [int(c.replace(',', '')) for c in cells], row[0])
        self.assertEqual(9, len(lines), out)
        self.assertEqual('', err)


def record(*modules):
    return {'modules': [dict(zip(('name', 'events', 'tp', 'fn'), m)) for m in modules]}


class TruthVerdictTest(support.unittest.TestCase):
    def test_a_module_that_runs_differently_is_named_apart(self):
        sys.path.insert(0, os.path.dirname(SCRIPT))
        try:
            import exc_accuracy
        finally:
            sys.path.remove(os.path.dirname(SCRIPT))
        off = record(('test_a', 10, 4, 1), ('test_b', 20, 3, 0))
        cases = [
            (record(('test_a', 10, 5, 0), ('test_b', 20, 3, 0)), 'kept'),
            # A true stop lost where both runs saw the same events.
            (record(('test_a', 10, 3, 2), ('test_b', 20, 3, 0)), 'NOT KEPT (test_a)'),
            (record(('test_a', 10, 5, 0), ('test_b', 24, 7, 0)),
             'kept; not comparable in test_b, whose two runs differ'),
            (record(('test_a', 10, 5, 1), ('test_b', 24, 2, 0)),
             'NOT KEPT (test_a); not comparable in test_b, whose two runs differ'),
        ]
        for on, verdict in cases:
            self.assertEqual(exc_accuracy.truth_verdict(exc_accuracy.truth_changes(off, on)), verdict)


if __name__ == '__main__':
    support.main()
