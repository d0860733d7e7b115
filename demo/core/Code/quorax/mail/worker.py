"""Work that may take long (reading a 30 MB message) done beside the Core's loop, so that the
Core answers other requests meanwhile. One thread, jobs in order."""
import queue
import threading
import traceback

# How long stopping waits for the job in hand before the Core goes on closing.
STOP_SECONDS = 2.0


class Worker:
    def __init__(self):
        self.jobs = queue.Queue()
        self.thread = None

    def submit(self, job):
        if self.thread is None:
            self.thread = threading.Thread(target=self._run, name="PavoMailWorker", daemon=True)
            self.thread.start()
        self.jobs.put(job)

    def _run(self):
        while True:
            job = self.jobs.get()
            if job is None:
                return
            try:
                job()
            except Exception:
                traceback.print_exc()

    def stop(self):
        """Drops the jobs not started and waits a little for the one in hand."""
        if self.thread is not None:
            while not self.jobs.empty():
                self.jobs.get_nowait()
            self.jobs.put(None)
            self.thread.join(STOP_SECONDS)
            self.thread = None
