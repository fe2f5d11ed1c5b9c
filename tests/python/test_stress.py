"""Threads under stress, a bounded run: many threads hit a breakpoint,
step, import and start threads while the server answers with random step
commands and another thread changes breakpoints and exception settings
(stress_threads.py; longer runs from the README). The run is a fresh
interpreter with a deadline, so that a hang or a crash is a failure that
names its seed."""
import support

SEEDS = (20261225, 11)
SCRIPT = '''
import stress_threads
print stress_threads.run(%d, %d, %d)
'''


class BoundedStress(support.unittest.TestCase):
    def test_fixed_seeds(self):
        for seed in SEEDS:
            rc, out, err = support.run_subprocess(SCRIPT % (seed, 12, 300), deadline=300)
            self.assertEqual(rc, 0, 'seed %d (replay: stress_threads.py --seed %d --threads 12 --rounds 300)\n%s%s'
                             % (seed, seed, out, err))
            self.assertTrue(out.startswith('seed %d: 1 runs' % seed), out)


if __name__ == '__main__':
    support.main()
