"""zelkor.dask.mine with a worker process killed while it mines: its tasks run again and the
result is zelkor.mine's, with the data shuffled or the search divided, options too. Each case
starts a local cluster of two single-threaded worker processes of its own, in a module of its
own, so no other test waits for a killed worker to come back (on a loaded machine a restarted
worker may miss its start-up deadline)."""
import logging
import os
import signal
import unittest

try:
    import dask.bag as dask_bag
    import distributed
    import pandas  # noqa: F401  (to_pandas)
except ImportError as error:
    raise unittest.SkipTest(f"needs zelkor[dask]: {error}")

import oracle
import zelkor
from zelkor import dask as zdask


class KillTest(unittest.TestCase):
    def test_a_worker_killed_while_mining(self):
        rng = oracle.seeded(5)
        db = [[-rng.randint(1, 12) for _ in range(rng.randint(10, 30))] for _ in range(2000)]
        for options in ({"divide": "data"}, {"output": "closed", "max_span": 6,
                                             "time_slice": 0.05},
                        {"min_length": 1, "time_slice": 0.002}):
            with self.subTest(options=options), distributed.LocalCluster(
                    n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                    silence_logs=logging.CRITICAL) as cluster, \
                    distributed.Client(cluster) as client:
                client.wait_for_workers(2, timeout=300)  # one may register late under load
                expected = zelkor.mine(db, 0.03, **{k: v for k, v in options.items()
                                                    if k not in ("divide", "time_slice")})
                bag = dask_bag.from_sequence(db, npartitions=4)
                self.kill_one_worker_while(client, lambda progress: zdask.mine(
                    bag, 0.03, client=client, progress=progress, **options), expected)

    def kill_one_worker_while(self, client, mine, expected):
        """Kills a busy worker at the first progress call that finds one: a task of it is still
        to finish then, so a call for it follows before the final one."""
        killed, calls = [], []

        def kill_a_busy_worker(found, seconds):
            calls.append(found)
            if killed:
                return
            busy = [address for address, keys in client.processing().items() if keys]
            if busy:
                pid = client.run(os.getpid, workers=busy[:1])[busy[0]]
                os.kill(pid, signal.SIGKILL)
                killed.append(len(calls))

        result = mine(kill_a_busy_worker)
        self.assertTrue(killed)
        self.assertLess(killed[0], len(calls) - 1)
        self.assertEqual(len(result), len(expected))
        self.assertEqual(set(result), set(expected))
        self.assertEqual((result.n_sequences, result.threshold),
                         (expected.n_sequences, expected.threshold))
        self.assertTrue(result.to_pandas().equals(expected.to_pandas()))


if __name__ == "__main__":
    unittest.main()
