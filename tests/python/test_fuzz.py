"""Bad input, a bounded run: every method called with generated argument
tuples, tracing on and off, in several threads (fuzz_methods.py; longer
runs from the README). The run is a fresh interpreter, so that a crash is a
failure that names its seed."""
import support

SEEDS = (20261225, 7)
SCRIPT = '''
import fuzz_methods
print fuzz_methods.run(%d, %d, %d)
'''


class BoundedFuzz(support.unittest.TestCase):
    def test_fixed_seeds(self):
        for seed in SEEDS:
            rc, out, err = support.run_subprocess(SCRIPT % (seed, 600, 4), deadline=300)
            self.assertEqual(rc, 0, 'seed %d (replay: fuzz_methods.py --seed %d --calls 600 --threads 4)\n%s%s'
                             % (seed, seed, out, err))
            self.assertTrue(out.startswith('seed %d: ' % seed), out)


if __name__ == '__main__':
    support.main()
