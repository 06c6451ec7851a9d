#!/usr/bin/python3
"""crvdrv22's catalog functions as a Python application meets them: pyodbc's cursor.tables(),
columns(), primaryKeys(), foreignKeys(), statistics(), rowIdColumns() and getTypeInfo() over the
unixODBC Driver Manager, against a crvtestsrv of its own whose database holds a small schema (two
tables joined by a foreign key, an index on each, a view, and tables whose names tell the pattern
characters apart).

The installation and its server are pyodbc_e2e_test.py's (imported from beside this file); ctest
passes the same paths:

  pyodbc_catalog_test.py DRIVER MESSAGE_LIBRARY INI CRVTESTSRV MECH_LIBRARY STATEMENTS_LANDED
"""
import sys
import unittest

import pyodbc_e2e_test as base

SCHEMA = [
    "CREATE TABLE dept (dept_id INTEGER PRIMARY KEY, dept_name VARCHAR(40) NOT NULL, budget DECIMAL(10,2) DEFAULT 0)",
    "CREATE UNIQUE INDEX dept_name_ux ON dept (dept_name)",
    "CREATE TABLE emp (emp_id INTEGER NOT NULL, emp_code CHAR(8) NOT NULL, emp_name VARCHAR(60), dept_id INTEGER, "
    "hired DATE, PRIMARY KEY (emp_id, emp_code), "
    "FOREIGN KEY (dept_id) REFERENCES dept (dept_id) ON DELETE CASCADE ON UPDATE SET NULL)",
    "CREATE INDEX emp_name_ix ON emp (emp_name)",
    "CREATE VIEW emp_view AS SELECT emp_id, emp_name FROM emp",
    "CREATE TABLE a_b (n INTEGER)",
    "CREATE TABLE axb (n INTEGER)",
    "CREATE TABLE ab (n INTEGER)",
]

# Driver faults these tests found and reported: each test skips with its reason until the fault
# is mended (then its entry goes and the test runs).
PENDING = {
}

# ODBC's values that pyodbc does not name.
SQL_TABLE_STAT = 0
SQL_CASCADE = 0
SQL_SET_NULL = 2
SQL_SEARCHABLE = 3


def setUpModule():
    base.setUpModule()
    with base.connect(autocommit=True) as cnxn:
        for sql in SCHEMA:
            cnxn.cursor().execute(sql)


def tearDownModule():
    base.tearDownModule()


@unittest.skipUnless(base.STATEMENTS_LANDED, "the driver's execute and fetch have not landed on this branch yet")
class CatalogTest(unittest.TestCase):
    def setUp(self):
        if self._testMethodName in PENDING:
            self.skipTest(PENDING[self._testMethodName])
        self.cnxn = base.connect()
        self.cursor = self.cnxn.cursor()

    def tearDown(self):
        self.cnxn.close()

    def test_tables_lists_tables_and_views_and_filters_by_type_and_pattern(self):
        rows = self.cursor.tables(table="%").fetchall()
        self.assertEqual([(r.table_cat, r.table_schem, r.table_name, r.table_type) for r in rows],
                         [(None, None, "a_b", "TABLE"), (None, None, "ab", "TABLE"), (None, None, "axb", "TABLE"),
                          (None, None, "dept", "TABLE"), (None, None, "emp", "TABLE"),
                          (None, None, "emp_view", "VIEW")])
        cases = [
            (dict(table="%", tableType="VIEW"), ["emp_view"]),
            (dict(table="emp%", tableType="TABLE"), ["emp"]),
            (dict(table="a_b"), ["a_b", "axb"]),
            (dict(table="a\\_b"), ["a_b"]),
            (dict(table="a%b"), ["a_b", "ab", "axb"]),
        ]
        for kwargs, names in cases:
            with self.subTest(**kwargs):
                self.assertEqual([r.table_name for r in self.cursor.tables(**kwargs).fetchall()], names)

    def test_columns_describes_each_column_in_ordinal_order(self):
        import pyodbc
        rows = self.cursor.columns(table="emp").fetchall()
        self.assertEqual([(r.column_name, r.data_type, r.type_name, r.column_size, r.nullable, r.ordinal_position,
                           r.is_nullable) for r in rows],
                         [("emp_id", pyodbc.SQL_INTEGER, "INTEGER", 10, 0, 1, "NO"),
                          ("emp_code", pyodbc.SQL_CHAR, "CHAR", 8, 0, 2, "NO"),
                          ("emp_name", pyodbc.SQL_VARCHAR, "VARCHAR", 60, 1, 3, "YES"),
                          ("dept_id", pyodbc.SQL_INTEGER, "INTEGER", 10, 1, 4, "YES"),
                          ("hired", pyodbc.SQL_TYPE_DATE, "DATE", 10, 1, 5, "YES")])
        self.assertTrue(all(r.table_name == "emp" for r in rows))
        budget = self.cursor.columns(table="dept", column="budget").fetchall()
        self.assertEqual([(r.data_type, r.column_size, r.decimal_digits, r.num_prec_radix, r.column_def)
                          for r in budget], [(pyodbc.SQL_DECIMAL, 10, 2, 10, "0")])
        self.assertEqual([r.column_name for r in self.cursor.columns(table="emp", column="%\\_id")], ["emp_id", "dept_id"])

    def test_primary_keys_in_key_order(self):
        for table, keys in [("emp", [("emp_id", 1), ("emp_code", 2)]), ("dept", [("dept_id", 1)]), ("a_b", [])]:
            with self.subTest(table=table):
                rows = self.cursor.primaryKeys(table).fetchall()
                self.assertEqual([(r.column_name, r.key_seq) for r in rows], keys)
                self.assertTrue(all(r.table_name == table for r in rows))

    def test_foreign_keys_from_either_side(self):
        key = [("dept", "dept_id", "emp", "dept_id", 1, SQL_SET_NULL, SQL_CASCADE)]
        for kwargs, expected in [(dict(table="dept"), key), (dict(foreignTable="emp"), key),
                                 (dict(table="dept", foreignTable="emp"), key), (dict(table="emp"), []),
                                 (dict(foreignTable="dept"), [])]:
            with self.subTest(**kwargs):
                rows = self.cursor.foreignKeys(**kwargs).fetchall()
                self.assertEqual([(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name, r.key_seq,
                                   r.update_rule, r.delete_rule) for r in rows], expected)

    def test_statistics_of_all_and_of_unique_indexes(self):
        cases = [
            (dict(table="emp"), [(False, 1, "emp_id"), (False, 2, "emp_code"), (True, 1, "emp_name")]),
            (dict(table="emp", unique=True), [(False, 1, "emp_id"), (False, 2, "emp_code")]),
            (dict(table="dept", unique=True), [(False, 1, "dept_name")]),
        ]
        for kwargs, expected in cases:
            with self.subTest(**kwargs):
                rows = self.cursor.statistics(**kwargs).fetchall()
                stats = [r for r in rows if r.type == SQL_TABLE_STAT]
                indexes = [r for r in rows if r.type != SQL_TABLE_STAT]
                self.assertEqual(len(stats), 1)
                self.assertIsNone(stats[0].index_name)
                self.assertEqual([(bool(r.non_unique), r.ordinal_position, r.column_name) for r in indexes], expected)
        names = {r.index_name for r in self.cursor.statistics(table="emp").fetchall()}
        self.assertIn("emp_name_ix", names)

    def test_row_id_columns(self):
        self.assertEqual([r.column_name for r in self.cursor.rowIdColumns("dept").fetchall()], ["dept_id"])

    def test_get_type_info_of_all_types_and_of_one(self):
        import pyodbc
        rows = self.cursor.getTypeInfo().fetchall()
        self.assertEqual([r.type_name for r in rows],
                         ["BIT", "TINYINT", "BIGINT", "BLOB", "VARBINARY", "TEXT", "CHAR", "NUMERIC", "DECIMAL",
                          "INTEGER", "SMALLINT", "FLOAT", "REAL", "DOUBLE", "VARCHAR", "DATE", "TIME", "TIMESTAMP"])
        integer = [r for r in rows if r.type_name == "INTEGER"][0]
        # Column 12 (ODBC 3's AUTO_UNIQUE_VALUE) is named AUTO_UNIQUE by this driver: by position.
        self.assertEqual((integer.data_type, integer.column_size, integer.unsigned_attribute,
                          integer[11], integer.num_prec_radix), (pyodbc.SQL_INTEGER, 10, 0, 0, 10))
        varchar = self.cursor.getTypeInfo(pyodbc.SQL_VARCHAR).fetchall()
        self.assertEqual([(r.type_name, r.literal_prefix, r.create_params, r.searchable) for r in varchar],
                         [("VARCHAR", "'", "max length", SQL_SEARCHABLE)])


if __name__ == "__main__":
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    # ctest reports the run as skipped (SKIP_RETURN_CODE) when any case skipped.
    sys.exit(77 if result.skipped else 0)
