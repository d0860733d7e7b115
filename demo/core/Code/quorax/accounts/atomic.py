"""Files replaced whole or not at all: written beside the target, flushed, renamed over it."""
import json
import os

from .. import private


def write_bytes(path, data):
    directory = os.path.dirname(path)
    temporary = os.path.join(directory, ".%s.%d.tmp" % (os.path.basename(path), os.getpid()))
    with private.open_file(temporary) as file:
        file.write(data)
        file.flush()
        os.fsync(file.fileno())
    os.replace(temporary, path)
    try:
        descriptor = os.open(directory, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def write_json(path, value):
    write_bytes(path, json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))


def read_json(path, default):
    """The JSON value in path; default when the file is missing or damaged (a damaged file is
    kept aside as path.damaged for a person to look at)."""
    try:
        with open(path, "rb") as file:
            return json.loads(file.read().decode("utf-8"))
    except FileNotFoundError:
        return default
    except (OSError, ValueError) as error:
        print("Unreadable %s (%s); starting from nothing." % (path, error))
        try:
            os.replace(path, path + ".damaged")
        except OSError:
            pass
        return default
