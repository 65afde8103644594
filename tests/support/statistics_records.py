"""Usage records as the tool posts them to stats.php, and the rows
varnel-fwserver stores, for the Python tests of the server."""

import re
import sqlite3
import urllib.parse

FIELD_NAMES = ["device_id", "device_name", "fw_version_from", "fw_version_to", "os_type", "os_version", "app_name",
               "app_version", "user_region", "user_language", "display_language"]


def access_pair(build_settings):
    """The build's statistics access pair, from the generated BuildSettings.h;
    it is never printed."""
    text = build_settings.read_text()
    values = [re.search(r'%s = "([^"]*)"' % name, text).group(1) for name in ("statsAccessName", "statsAccessValue")]
    return tuple(values)


def record_body(access, **overrides):
    """A form-encoded record: the access pair, then the eleven values."""
    values = {"device_id": "16", "device_name": "Tocca II", "fw_version_from": "3.0", "fw_version_to": "3.1",
              "os_type": "Windows", "os_version": "Windows 11", "app_name": "Varnel Firmware Update",
              "app_version": "1.7.0", "user_region": "AT", "user_language": "de", "display_language": "de-AT"}
    values.update(overrides)
    pairs = [access] + [(name, values[name]) for name in FIELD_NAMES]
    return urllib.parse.urlencode(pairs).encode()


def stored_rows(stats_db):
    """The rows of the server's database, oldest first, as tuples of values."""
    with sqlite3.connect(f"file:{stats_db}?mode=ro", uri=True) as db:
        return db.execute("SELECT " + ", ".join(FIELD_NAMES) + " FROM usage_statistics ORDER BY id").fetchall()
