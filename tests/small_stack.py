"""Running test code on a thread with a small stack, as an embedding application may."""

import threading


def on_small_stack(function, size=512 * 1024):
    """Calls `function` on a thread whose stack holds `size` bytes; returns its result or
    raises its exception in the calling thread."""
    outcome = {}

    def run():
        try:
            outcome["result"] = function()
        except BaseException as error:  # re-raised by the calling thread
            outcome["error"] = error

    previous = threading.stack_size(size)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]
