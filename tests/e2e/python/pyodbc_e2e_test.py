#!/usr/bin/python3
"""crvdrv22 as a Python application meets it: Debian's pyodbc over the unixODBC Driver Manager,
against a crvtestsrv of its own.

The script makes a scratch installation (copies of the driver and its message library, a
crvdrv22.ini naming the test security mechanism, odbcinst.ini and odbc.ini), points ODBCSYSINI and
ODBCINI at it before pyodbc loads, starts the server on a free loopback port and stops it at the
end whatever happened.  ctest passes the paths:

  pyodbc_e2e_test.py DRIVER MESSAGE_LIBRARY INI CRVTESTSRV MECH_LIBRARY STATEMENTS_LANDED
"""
import datetime
import decimal
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

DRIVER_NAME = "Corvantis crvdrv22 pyodbc test"
DSN = "crvpy"

ARGS = sys.argv[1:7]
del sys.argv[1:7]
if len(ARGS) != 6:
    sys.exit("usage: pyodbc_e2e_test.py DRIVER MESSAGE_LIBRARY INI CRVTESTSRV MECH_LIBRARY STATEMENTS_LANDED")
DRIVER, MESSAGE_LIBRARY, INI, SERVER, MECH = (os.path.abspath(p) for p in ARGS[:5])
LANDED = ARGS[5]
STATEMENTS_LANDED = LANDED not in ("", "0", "OFF", "FALSE")


class Installation:
    """The scratch installation and its server; close() stops and removes both."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="crvpyodbc.")
        self.server = None
        self.stderr = None
        shutil.copy(DRIVER, os.path.join(self.dir, "crvdrv22.so"))
        shutil.copy(MESSAGE_LIBRARY, os.path.join(self.dir, "crvdrv22m.so"))
        with open(INI, encoding="utf-8") as f:
            ini = f.read()
        # The test server authenticates "UserPw" only: the test mechanism joins the [TGSS] list.
        entry = "PwMech=1\n"
        if "[TGSS]\n" in ini:
            ini = ini.replace("[TGSS]\n", "[TGSS]\n" + entry, 1)
        else:
            ini += "\n[TGSS]\n" + entry
        ini += ("\n[PwMech]\nTGSSMechanismName=UserPw\nTGSSProvider=Test\nproviderMechanismName=userpw\n"
                "sharedObject=%s\nsharedObjectInitialization=TestMech_Init\n" % MECH)
        self.write("crvdrv22.ini", ini)
        self.write("odbcinst.ini", "[%s]\nDescription=crvdrv22 under pyodbc\nDriver=%s\nThreading=0\n"
                   % (DRIVER_NAME, os.path.join(self.dir, "crvdrv22.so")))
        self.port = self.start_server()
        self.write("odbc.ini", "[ODBC Data Sources]\n%s=%s\n\n[%s]\nDriver=%s\nHost=127.0.0.1\nPort=%d\n"
                   "ServerDataSource=sales\nDatabaseName=sales\n" % (DSN, DRIVER_NAME, DSN, DRIVER_NAME, self.port))
        os.environ["ODBCSYSINI"] = self.dir
        os.environ["ODBCINI"] = os.path.join(self.dir, "odbc.ini")

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w", encoding="utf-8") as f:
            f.write(text)

    def start_server(self):
        self.stderr = open(os.path.join(self.dir, "server.log"), "w+b")
        self.server = subprocess.Popen(
            [SERVER, "--database", "sales=" + os.path.join(self.dir, "sales.db"), "--user", "alice=secret",
             "--user", "bob=hunter2", "--port", "0", "--stop-on-stdin-close"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        # The first line is "PORT n" once it listens; wait for it at most ten seconds.
        line = b""
        deadline = time.monotonic() + 10
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([self.server.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            byte = os.read(self.server.stdout.fileno(), 1)
            if not byte:
                break
            line += byte
        text = line.decode("ascii", "replace").strip()
        if not text.startswith("PORT "):
            self.stderr.seek(0)
            raise RuntimeError("crvtestsrv did not start: %r %s" % (text, self.stderr.read().decode("utf-8", "replace")))
        return int(text[5:])

    def close(self):
        if self.server is not None and self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait(timeout=10)
        if self.server is not None:
            self.server.stdin.close()
            self.server.stdout.close()
        if self.stderr is not None:
            self.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


INSTALL = None


def setUpModule():
    global INSTALL
    INSTALL = Installation()


def tearDownModule():
    if INSTALL is not None:
        INSTALL.close()


def connect(**kwargs):
    import pyodbc  # after the installation set the Driver Manager's environment
    user = kwargs.pop("user", "alice")
    password = {"alice": "secret", "bob": "hunter2"}[user]
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (DSN, user, password), timeout=20, **kwargs)


class ConnectTest(unittest.TestCase):
    def test_connects_and_reads_what_the_driver_says(self):
        cnxn = connect()
        try:
            self.assertFalse(cnxn.autocommit)  # pyodbc's default, set after the connect
            import pyodbc
            self.assertEqual(cnxn.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR), '"')
        finally:
            cnxn.close()
        with connect(autocommit=True) as on:
            self.assertTrue(on.autocommit)


# Driver faults these tests found and reported: each test skips with its reason until the fault
# is mended (then its entry goes and the test runs).  None is open.
PENDING = {
}


def count(cursor, table):
    """The rows of a table, by its INTEGER key column (what is counted here is rows; the value
    conversions are the type test's)."""
    # A cursor of its own each time: a statement run again after its result was read to the end
    # comes back empty (reported; the C++ test DmSqlTest.AStatementRunsAgainAfterItsResultWasRead
    # covers it).
    return len(cursor.connection.cursor().execute("SELECT id FROM %s" % table).fetchall())


@unittest.skipUnless(STATEMENTS_LANDED, "the driver's execute and fetch have not landed on this branch yet")
class StatementTest(unittest.TestCase):
    def setUp(self):
        if self._testMethodName in PENDING:
            self.skipTest(PENDING[self._testMethodName])
        self.cnxn = connect()
        self.cursor = self.cnxn.cursor()

    def tearDown(self):
        self.cnxn.rollback()
        self.cnxn.close()

    def table(self, name, columns):
        self.cursor.execute("CREATE TABLE %s (%s)" % (name, columns))
        self.cnxn.commit()
        return name

    def timestamp_as_pyodbc_sends_it(self, value):
        """pyodbc binds a datetime with the fraction digits the driver's SQLGetTypeInfo gives
        SQL_TYPE_TIMESTAMP (its COLUMN_SIZE less 20); without an answer it takes 19 and sends
        whole seconds.  The value expected back is the one pyodbc sends."""
        import pyodbc
        try:
            row = self.cnxn.cursor().getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP).fetchone()
            size = row.column_size if row is not None else 19
        except pyodbc.Error:
            size = 19
        digits = max(0, min(6, (size or 19) - 20))
        keep = 10 ** (6 - digits)
        return value.replace(microsecond=value.microsecond // keep * keep)

    def test_values_come_back_as_python_types(self):
        stamp = datetime.datetime(2026, 12, 27, 14, 30, 15, 123000)
        cases = [
            # (declared type, value written, value read)
            ("INTEGER", -2147483648, -2147483648),
            ("BIGINT", 9007199254740993, 9007199254740993),
            ("DOUBLE", 1.0 / 3.0, 1.0 / 3.0),
            ("DECIMAL(10,2)", decimal.Decimal("12345.67"), decimal.Decimal("12345.67")),
            ("VARCHAR(40)", "hello, world", "hello, world"),
            ("NVARCHAR(40)", "Grüße, 日本 😀", "Grüße, 日本 😀"),
            ("VARBINARY(16)", b"\x00\xff\x01\x80", b"\x00\xff\x01\x80"),
            ("DATE", datetime.date(2024, 2, 29), datetime.date(2024, 2, 29)),
            ("TIME", datetime.time(23, 59, 58), datetime.time(23, 59, 58)),
            ("TIMESTAMP", stamp, self.timestamp_as_pyodbc_sends_it(stamp)),
        ]
        columns = ", ".join("c%d %s" % (i, c[0]) for i, c in enumerate(cases))
        table = self.table("py_types", "id INTEGER PRIMARY KEY, " + columns)
        marks = ", ".join("?" for _ in cases)
        names = ", ".join("c%d" % i for i in range(len(cases)))
        self.cursor.executemany("INSERT INTO %s (id, %s) VALUES (?, %s)" % (table, names, marks),
                                [[1] + [c[1] for c in cases], [2] + [None for _ in cases]])
        self.cnxn.commit()
        rows = self.cursor.execute("SELECT %s FROM %s ORDER BY id" % (names, table)).fetchall()
        self.assertEqual(len(rows), 2)
        for i, (declared, _, expected) in enumerate(cases):
            with self.subTest(column=declared):
                self.assertIs(type(rows[0][i]), type(expected))
                self.assertEqual(rows[0][i], expected)
                self.assertIsNone(rows[1][i])

    def test_executemany_and_fetchmany(self):
        table = self.table("py_many", "id INTEGER PRIMARY KEY, name VARCHAR(20), amount DOUBLE")
        self.cursor.fast_executemany = False
        self.cursor.executemany("INSERT INTO %s (id, name, amount) VALUES (?, ?, ?)" % table,
                                [(i, None if i % 5 == 0 else "name %d" % i, i * 1.25) for i in range(1, 26)])
        self.cnxn.commit()
        self.cursor.execute("SELECT id, name, amount FROM %s ORDER BY id" % table)
        sizes, seen = [], []
        for _ in range(10):
            batch = self.cursor.fetchmany(10)
            sizes.append(len(batch))
            if not batch:
                break
            seen.extend(batch)
        self.assertEqual(sizes, [10, 10, 5, 0])
        self.assertEqual([tuple(r) for r in seen],
                         [(i, None if i % 5 == 0 else "name %d" % i, i * 1.25) for i in range(1, 26)])

    def test_a_100kb_text_and_blob_come_back_whole(self):
        table = self.table("py_long", "id INTEGER PRIMARY KEY, t TEXT, b BLOB")
        text = "".join("line %d: äöü € 😀 the quick brown fox\n" % i for i in range(3000))[:100 * 1024]
        blob = bytes((i * 7919 + (i >> 8)) & 0xFF for i in range(100 * 1024))
        self.cursor.execute("INSERT INTO %s (id, t, b) VALUES (?, ?, ?)" % table, 1, text, blob)
        self.cnxn.commit()
        t, b = self.cursor.execute("SELECT t, b FROM %s WHERE id = 1" % table).fetchone()
        self.assertEqual(len(t), len(text))
        self.assertTrue(t == text, "the text read differs from the one written")
        self.assertIsInstance(b, bytes)
        self.assertTrue(b == blob, "the blob read differs from the one written")

    def test_rowcount_after_delete(self):
        table = self.table("py_count", "id INTEGER PRIMARY KEY")
        self.cursor.executemany("INSERT INTO %s (id) VALUES (?)" % table, [(i,) for i in range(1, 8)])
        for sql, rows in [("DELETE FROM %s WHERE id > 3", 4), ("DELETE FROM %s WHERE id > 100", 0),
                          ("UPDATE %s SET id = id + 10 WHERE id <= 2", 2)]:
            with self.subTest(sql=sql):
                self.assertEqual(self.cursor.execute(sql % table).rowcount, rows)

    def test_a_constraint_violation_is_an_integrity_error(self):
        import pyodbc
        table = self.table("py_checked", "id INTEGER PRIMARY KEY, code VARCHAR(8) NOT NULL")
        self.cursor.execute("INSERT INTO %s (id, code) VALUES (1, 'a')" % table)
        for params in [(1, "b"), (2, None)]:
            with self.subTest(params=params):
                with self.assertRaises(pyodbc.IntegrityError) as caught:
                    self.cursor.execute("INSERT INTO %s (id, code) VALUES (?, ?)" % table, *params)
                self.assertEqual(caught.exception.args[0], "23000")
        self.cnxn.commit()
        self.assertEqual(count(self.cursor, table), 1)

    def test_commit_and_rollback(self):
        table = self.table("py_tran", "id INTEGER PRIMARY KEY")
        with connect(user="bob", autocommit=True) as other:
            def seen():
                return count(other.cursor(), table)
            self.cursor.execute("INSERT INTO %s (id) VALUES (1)" % table)
            self.assertEqual(seen(), 0)  # pyodbc starts in manual-commit mode
            self.cnxn.commit()
            self.assertEqual(seen(), 1)
            self.cursor.execute("INSERT INTO %s (id) VALUES (2)" % table)
            self.cnxn.rollback()
            self.assertEqual(count(self.cursor, table), 1)
            self.assertEqual(seen(), 1)
            # In autocommit mode the other connection's work is there at once.
            other.cursor().execute("INSERT INTO %s (id) VALUES (3)" % table)
            self.cnxn.commit()  # ends this connection's read of the old state
            self.assertEqual(count(self.cursor, table), 2)


if __name__ == "__main__":
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    # ctest reports the run as skipped (SKIP_RETURN_CODE) while the statement tests could not run.
    sys.exit(77 if result.skipped else 0)
