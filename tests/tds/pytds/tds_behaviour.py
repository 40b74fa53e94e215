"""A third, independent TDS client (pytds, Debian's python3-tds) runs a table
of SQL Server behaviours against tds-sim: transactions as a client with
autocommit off drives them (transaction-manager requests), SQL Server's
nesting of BEGIN TRANSACTION, the session's @@ values, and the faults tds-sim
injects for tests.
Usage: /usr/bin/python3 tds_behaviour.py BIN_DIR   (BIN_DIR holds tds-sim and lockdb-sim)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytds

bin_dir = sys.argv[1]
folder = tempfile.mkdtemp(prefix='tds-behaviour-')
subprocess.run([os.path.join(bin_dir, 'lockdb-sim'), 'init', folder], check=True, capture_output=True)
faults = os.path.join(folder, 'faults')
server = subprocess.Popen([os.path.join(bin_dir, 'tds-sim'), '--folder', folder, '--port', '0', '--encryption', 'off',
                           '--faults', faults], stdout=subprocess.PIPE, text=True)
port = int(re.search(r'listening on 127\.0\.0\.1:(\d+)', server.stdout.readline()).group(1))


def connect(autocommit=True):
    return pytds.connect(server='127.0.0.1', port=port, database='Lock_IC', user='Daskel', password='3157',
                         autocommit=autocommit, login_timeout=5, timeout=10)


def scalar(cursor, sql):
    cursor.execute(sql)
    return cursor.fetchone()[0]


def error_number(body):
    try:
        body()
    except pytds.tds_base.DatabaseError as e:
        return e.number
    return 'accepted'


def autocommit_off_drives_transactions_through_the_protocol():
    with connect(autocommit=False) as c:
        cur = c.cursor()
        cur.execute("INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (80001, 'rolled back')")
        c.rollback()
        cur.execute("INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (80002, 'committed')")
        c.commit()
    with connect() as c:
        got = scalar(c.cursor(), 'SELECT count(*) FROM CardInfo WHERE CARDNO IN (80001, 80002)')
        assert got == 1 and scalar(c.cursor(), 'SELECT HOLDER FROM CardInfo WHERE CARDNO = 80002') == 'committed', got


def begin_transaction_nests_and_rollback_undoes_everything():
    with connect() as c:
        cur = c.cursor()
        counts = []
        cur.execute('BEGIN TRANSACTION')
        cur.execute("INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (80003, 'inner')")
        cur.execute('BEGIN TRANSACTION')
        counts.append(scalar(cur, 'SELECT @@TRANCOUNT'))
        cur.execute('COMMIT TRANSACTION')
        counts.append(scalar(cur, 'SELECT @@TRANCOUNT'))
        cur.execute('ROLLBACK TRANSACTION')
        counts.append(scalar(cur, 'SELECT @@TRANCOUNT'))
        left = scalar(cur, 'SELECT count(*) FROM CardInfo WHERE CARDNO = 80003')
        assert counts == [2, 1, 0] and left == 0, (counts, left)


def the_session_answers_spid_and_version():
    with connect() as a, connect() as b:
        spids = [scalar(a.cursor(), 'SELECT @@SPID'), scalar(b.cursor(), 'SELECT @@SPID')]
        version = scalar(a.cursor(), 'SELECT @@VERSION')
    assert all(s >= 51 for s in spids) and spids[0] != spids[1], spids
    assert version.startswith('Microsoft SQL Server'), version


def set_options_and_a_query_in_one_batch():
    with connect() as c:
        assert scalar(c.cursor(), 'SET LOCK_TIMEOUT 500; SELECT 1') == 1


def an_injected_deadlock_rolls_the_victims_transaction_back():
    with open(faults, 'w') as f:
        f.write('1 error 1205 :: SELECT 42\n')
    with connect() as c:
        cur = c.cursor()
        cur.execute('BEGIN TRANSACTION')
        cur.execute("INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (80004, 'victim')")
        number = error_number(lambda: cur.execute('SELECT 42'))
        trancount = scalar(cur, 'SELECT @@TRANCOUNT')
        left = scalar(cur, 'SELECT count(*) FROM CardInfo WHERE CARDNO = 80004')
    assert (number, trancount, left) == (1205, 0, 0), (number, trancount, left)


def injected_lock_time_out_and_dropped_connection():
    with open(faults, 'w') as f:
        f.write('1 error 1222 :: SELECT 43\n1 drop :: SELECT 44\n')
    with connect() as c:
        number = error_number(lambda: c.cursor().execute('SELECT 43'))
        assert number == 1222, number
        try:
            c.cursor().execute('SELECT 44')
            dropped = False
        except Exception:  # the connection is gone, whatever the client calls it
            dropped = True
        assert dropped


def plus_beside_a_text_concatenates():
    with connect() as c:
        got = scalar(c.cursor(), "SELECT 'a' + 'b' + N'c'")
    assert got == 'abc', got


def constraint_errors_carry_sql_servers_numbers_and_classes():
    with connect() as c:
        cur = c.cursor()
        cur.execute('CREATE TABLE Parent80 (ID INT PRIMARY KEY)')
        cur.execute('CREATE TABLE Child80 (PID INT NOT NULL REFERENCES Parent80(ID))')
        cur.execute('INSERT INTO Parent80 VALUES (1)')

        def failing(sql):
            try:
                cur.execute(sql)
            except pytds.tds_base.DatabaseError as e:
                return (e.number, e.severity)
            return 'accepted'
        got = [failing('INSERT INTO Child80 VALUES (5)'), failing('INSERT INTO Child80 VALUES (NULL)'),
               failing('INSERT INTO Parent80 VALUES (1)'),
               failing("SELECT CONVERT(DATETIME, '2024-02-30 10:00:00', 120)")]
    assert got == [(547, 16), (515, 16), (2627, 14), (242, 16)], got


def row_locks_as_read_committed_takes_them():
    with connect() as setup:
        cur = setup.cursor()
        cur.execute("INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (80011, 'a'), (80012, 'b')")
    with connect() as a, connect() as b:
        ca, cb = a.cursor(), b.cursor()
        ca.execute('BEGIN TRANSACTION')
        ca.execute("UPDATE CardInfo SET HOLDER = 'changed' WHERE CARDNO = 80011")
        cb.execute('SET LOCK_TIMEOUT 300')
        # A reader of the changed row waits for the change's end, here past its time-out.
        waited = error_number(lambda: cb.execute('SELECT HOLDER FROM CardInfo WHERE CARDNO = 80011'))
        # Another row is read, and written, without waiting.
        other = scalar(cb, 'SELECT HOLDER FROM CardInfo WHERE CARDNO = 80012')
        cb.execute("UPDATE CardInfo SET HOLDER = 'b2' WHERE CARDNO = 80012")
        ca.execute('ROLLBACK TRANSACTION')
        back = scalar(cb, 'SELECT HOLDER FROM CardInfo WHERE CARDNO = 80011')
    assert (waited, other, back) == (1222, 'b', 'a'), (waited, other, back)


def a_deadlock_chooses_a_victim_and_rolls_it_back():
    import threading
    with connect() as setup:
        setup.cursor().execute("INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (80021, 'x'), (80022, 'y')")
    a, b = connect(), connect()
    ca, cb = a.cursor(), b.cursor()
    ca.execute('BEGIN TRANSACTION')
    cb.execute('BEGIN TRANSACTION')
    ca.execute("UPDATE CardInfo SET HOLDER = 'a' WHERE CARDNO = 80021")
    cb.execute("UPDATE CardInfo SET HOLDER = 'b' WHERE CARDNO = 80022")
    outcome = {}

    def second(name, cursor, card):
        outcome[name] = error_number(lambda: cursor.execute(f"UPDATE CardInfo SET HOLDER = '{name}' WHERE CARDNO = {card}"))

    t = threading.Thread(target=second, args=('a', ca, 80022))
    t.start()
    import time
    time.sleep(0.5)  # a waits for b's row
    second('b', cb, 80021)  # b would wait for a's: the circle closes
    if outcome.get('b') == 1205:
        b.close()  # the victim's transaction is gone; a goes on
    t.join(timeout=10)
    for cursor in (ca, cb):
        try:
            cursor.execute('IF @@TRANCOUNT > 0 COMMIT TRANSACTION')
        except Exception:
            pass
    a.close()
    with connect() as check:
        holders = [scalar(check.cursor(), f'SELECT HOLDER FROM CardInfo WHERE CARDNO = {n}') for n in (80021, 80022)]
    victims = sorted(v for v in outcome.values() if v == 1205)
    assert victims == [1205] and holders in (['a', 'a'], ['b', 'b']), (outcome, holders)


def text_compares_as_chinese_prc_ci_as():
    with connect() as c:
        cur = c.cursor()
        cur.execute("INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (80031, 'Wang Wu')")
        found = [scalar(cur, f"SELECT count(*) FROM CardInfo WHERE HOLDER = N'{name}'")
                 for name in ('wang wu', 'WANG WU   ', 'Ｗａｎｇ Ｗｕ', 'Wang Wo')]
    assert found == [1, 1, 1, 0], found


cases = [autocommit_off_drives_transactions_through_the_protocol,
         text_compares_as_chinese_prc_ci_as,
         row_locks_as_read_committed_takes_them,
         a_deadlock_chooses_a_victim_and_rolls_it_back,
         plus_beside_a_text_concatenates,
         constraint_errors_carry_sql_servers_numbers_and_classes,
         begin_transaction_nests_and_rollback_undoes_everything,
         the_session_answers_spid_and_version,
         set_options_and_a_query_in_one_batch,
         an_injected_deadlock_rolls_the_victims_transaction_back,
         injected_lock_time_out_and_dropped_connection]
failures = 0
for case in cases:
    name = case.__name__.replace('_', ' ')
    try:
        case()
        print(f'ok   {name}')
    except Exception as e:  # every case runs; the table says which failed and why
        failures += 1
        print(f'FAIL {name}: {e!r}')
server.terminate()
server.wait()
shutil.rmtree(folder, ignore_errors=True)
print(f'tds-sim against pytds: {failures} failed' if failures else 'tds-sim against pytds: ok')
sys.exit(1 if failures else 0)
