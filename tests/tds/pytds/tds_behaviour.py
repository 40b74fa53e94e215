"""A third, independent TDS client (pytds, Debian's python3-tds) runs a table
of SQL Server behaviours against tds-sim: transactions as a client with
autocommit off drives them (transaction-manager requests), SQL Server's
nesting of BEGIN TRANSACTION, the session's @@ values, the faults tds-sim
injects for tests, how its locks block scans and readers, batches of several
statements, the T-SQL it must take, parameters, cancels and texts.
Usage: /usr/bin/python3 tds_behaviour.py BIN_DIR   (BIN_DIR holds tds-sim and lockdb-sim)
"""
import datetime
import os
import re
import socket
import shutil
import subprocess
import sys
import tempfile
import threading
import time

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


def run_all(cursor, sql):
    """Runs a batch and reads every result it gives, so an error in a later statement is seen."""
    cursor.execute(sql)
    while cursor.nextset():
        pass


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


def the_connection_says_how_it_is_encrypted():
    # This server encrypts nothing, and the session's own connection says so.
    with connect() as a:
        spid = scalar(a.cursor(), 'SELECT @@SPID')
        cur = a.cursor()
        cur.execute('SELECT session_id, encrypt_option, net_transport FROM sys.dm_exec_connections '
                    'WHERE session_id = @@SPID')
        rows = [tuple(r) for r in cur.fetchall()]
    assert rows == [(spid, 'FALSE', 'TCP')], rows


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


def card(cur, number, holder, room='0101'):
    cur.execute(f"INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, HOLDER) VALUES ({number}, 9, 1, '{holder}')")
    cur.execute(f"INSERT INTO CardLock (CARDNO, LOCKNO, STATUSFLAG) VALUES ({number}, '{room}', 1)")


def a_scan_waits_for_rows_another_session_changed_and_a_seek_does_not():
    with connect() as setup:
        card(setup.cursor(), 80101, 'one')
        card(setup.cursor(), 80102, 'two', '0102')
    with connect() as holder, connect() as other:
        h = holder.cursor()
        h.execute('BEGIN TRANSACTION')
        h.execute("UPDATE CardInfo SET HOLDER = 'held' WHERE CARDNO = 80101")
        o = other.cursor()
        o.execute('SET LOCK_TIMEOUT 300')
        # A seek by the key meets only its own row.
        o.execute("UPDATE CardInfo SET HOLDER = 'seek' WHERE CARDNO = 80102")
        # A condition without an indexed column scans CardInfo and meets the held row.
        scan = error_number(lambda: o.execute("UPDATE CardInfo SET STATUS = 1 WHERE HOLDER = 'seek'"))
        read = error_number(lambda: o.execute("SELECT count(*) FROM CardInfo WHERE CARDTYPE = 9"))
        # A seek whose subquery reads the table again reads the held row too.
        sub = error_number(lambda: o.execute("UPDATE CardInfo SET HOLDER = 'sub' WHERE CARDNO = 80102 AND EXISTS "
                                             "(SELECT 1 FROM CardInfo WHERE CARDTYPE = 9 AND HOLDER = 'one')"))
        h.execute('ROLLBACK TRANSACTION')
    assert (scan, read, sub) == (1222, 1222, 1222), (scan, read, sub)


def a_reader_never_sees_an_uncommitted_change_unless_it_asks_to():
    with connect() as setup:
        card(setup.cursor(), 80111, 'clean')
    stop = threading.Event()

    def writer():
        with connect() as w:
            cur = w.cursor()
            while not stop.is_set():
                cur.execute('BEGIN TRANSACTION')
                cur.execute("UPDATE CardInfo SET HOLDER = 'dirty' WHERE CARDNO = 80111")
                cur.execute('ROLLBACK TRANSACTION')

    thread = threading.Thread(target=writer)
    thread.start()
    seen = set()
    try:
        with connect() as r:
            cur = r.cursor()
            for _ in range(400):
                seen.add(scalar(cur, 'SELECT HOLDER FROM CardInfo WHERE CARDNO = 80111'))
    finally:
        stop.set()
        thread.join()
    with connect() as holder, connect() as other:
        h = holder.cursor()
        h.execute('BEGIN TRANSACTION')
        h.execute("UPDATE CardInfo SET HOLDER = 'dirty' WHERE CARDNO = 80111")
        o = other.cursor()
        hinted = scalar(o, 'SELECT HOLDER FROM CardInfo WITH (NOLOCK) WHERE CARDNO = 80111')
        o.execute('SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED')
        uncommitted = scalar(o, 'SELECT HOLDER FROM CardInfo WHERE CARDNO = 80111')
        h.execute('ROLLBACK TRANSACTION')
    assert seen == {'clean'} and (hinted, uncommitted) == ('dirty', 'dirty'), (seen, hinted, uncommitted)


def a_batch_runs_statement_by_statement():
    with connect() as c:
        cur = c.cursor()
        cur.execute('SELECT 1\nSELECT 2')
        first = cur.fetchall()
        cur.nextset()
        results = (first, cur.fetchall())
        cur.execute("BEGIN TRAN\nUPDATE SysPara SET LIFTPORT = LIFTPORT\nCOMMIT")
        after = scalar(cur, 'SELECT @@TRANCOUNT')
        # A duplicate key ends its statement only; the batch goes on.
        card(cur, 80121, 'first')
        duplicate = error_number(lambda: cur.execute(
            "INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS) VALUES (80121, 9, 1)\n"
            "INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS) VALUES (80122, 9, 1)"))
        went_on = scalar(cur, 'SELECT count(*) FROM CardInfo WHERE CARDNO = 80122')
        # XACT_ABORT ON: the error ends the batch and rolls its transaction back.
        aborted = error_number(lambda: run_all(cur,
            "SET XACT_ABORT ON; BEGIN TRAN; INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS) VALUES (80123, 9, 1); "
            "INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS) VALUES (80121, 9, 1); "
            "INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS) VALUES (80124, 9, 1); COMMIT"))
        cur.execute('SET XACT_ABORT OFF')
        rolled_back = scalar(cur, 'SELECT count(*) FROM CardInfo WHERE CARDNO IN (80123, 80124)')
        count = scalar(cur, 'SELECT @@TRANCOUNT')
        # A syntax error anywhere: nothing of the batch runs.
        syntax = error_number(lambda: cur.execute(
            "INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS) VALUES (80125, 9, 1)\nSELEC 1"))
        none = scalar(cur, 'SELECT count(*) FROM CardInfo WHERE CARDNO = 80125')
    assert results == ([[1]], [[2]]) or results == ([(1,)], [(2,)]), results
    assert (after, duplicate, went_on) == (0, 2627, 1), (after, duplicate, went_on)
    assert (aborted, rolled_back, count) == (2627, 0, 0), (aborted, rolled_back, count)
    assert (syntax, none) == (102, 0), (syntax, none)


def named_transactions_savepoints_variables_and_output_parameters():
    with connect() as c:
        cur = c.cursor()
        cur.execute('BEGIN TRAN Outer1')
        card(cur, 80131, 'kept')
        cur.execute('SAVE TRANSACTION Point1')
        card(cur, 80132, 'undone')
        cur.execute('ROLLBACK TRANSACTION Point1')
        level = scalar(cur, 'SELECT @@TRANCOUNT')
        cur.execute('COMMIT TRAN Outer1')
        kept = scalar(cur, 'SELECT count(*) FROM CardInfo WHERE CARDNO IN (80131, 80132)')
        cur.execute('DECLARE @n int; EXEC GetCardNo 917503, @n OUTPUT; SELECT @n')
        number = cur.fetchone()[0]
        cur.execute("DECLARE @h varchar(20) = 'x'; SELECT @h = HOLDER FROM CardInfo WHERE CARDNO = 80131; SELECT @h")
        cur.nextset()
        holder = cur.fetchone()[0]
    assert (level, kept) == (1, 1), (level, kept)
    assert isinstance(number, int) and number > 0 and holder == 'kept', (number, holder)


def functions_sql_server_has():
    with connect() as c:
        cur = c.cursor()
        styled = scalar(cur, "SELECT CONVERT(varchar(23), CONVERT(DATETIME, '2026-12-18 10:11:12.500', 121), 121)")
        whole = scalar(cur, "SELECT CONVERT(varchar(19), CONVERT(DATETIME, '2026-12-18 10:11:12', 120), 120)")
        lengths = [scalar(cur, f"SELECT {f}") for f in ("LEN('ab  ')", "DATALENGTH('ab  ')", "DATALENGTH(N'王')",
                                                        "LEN(NULL)")]
        bad = error_number(lambda: cur.execute("SELECT CONVERT(int, 'x1')"))
    assert (styled, whole) == ('2026-12-18 10:11:12.500', '2026-12-18 10:11:12'), (styled, whole)
    assert lengths == [2, 4, 2, None] and bad == 245, (lengths, bad)


def parameters_as_sql_server_takes_them():
    moment = datetime.datetime(2026, 12, 18, 10, 0, 0, 999000)
    offset = datetime.datetime(2026, 12, 18, 2, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
    with connect() as c:
        cur = c.cursor()
        cur.execute('INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, STARTTIME, ENDTIME) VALUES (80141, 9, 1, %s, %s)',
                    (moment, offset))
        start = scalar(cur, 'SELECT STARTTIME FROM CardInfo WHERE CARDNO = 80141')
        end = scalar(cur, 'SELECT ENDTIME FROM CardInfo WHERE CARDNO = 80141')
    assert start == datetime.datetime(2026, 12, 18, 10, 0, 1), start
    assert end == datetime.datetime(2026, 12, 18, 2, 0, 0), end


def an_attention_during_a_lock_wait_ends_the_wait():
    with connect() as setup:
        card(setup.cursor(), 80151, 'waited for')
    with connect() as holder:
        h = holder.cursor()
        h.execute('BEGIN TRANSACTION')
        h.execute("UPDATE CardInfo SET HOLDER = 'held' WHERE CARDNO = 80151")
        waiter = pytds.connect(server='127.0.0.1', port=port, database='Lock_IC', user='Daskel', password='3157',
                               autocommit=True, login_timeout=5, timeout=1)
        w = waiter.cursor()
        started = time.monotonic()
        timed_out = False
        try:
            w.execute('SELECT HOLDER FROM CardInfo WHERE CARDNO = 80151')  # waits for ever: no LOCK_TIMEOUT
        except (pytds.tds_base.TimeoutError, socket.timeout):
            timed_out = True  # pytds sent an attention
        after = scalar(w, 'SELECT 1')  # the attention is answered while the lock is still held
        took = time.monotonic() - started
        waiter.close()
        h.execute('ROLLBACK TRANSACTION')
    assert timed_out and after == 1 and took < 5, (timed_out, after, took)


def texts_as_a_chinese_varchar_keeps_them():
    with connect() as c:
        cur = c.cursor()
        cur.execute("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, HOLDER) VALUES (80161, 9, 1, N'Weiß 王')")
        kept = scalar(cur, 'SELECT HOLDER FROM CardInfo WHERE CARDNO = 80161')
        cur.execute("INSERT INTO ROOM (LOCKNO, LOCKID, FLOOR) VALUES ('A0901', 901, 9)")
        padded = [scalar(cur, f"SELECT count(*) FROM ROOM WHERE LOCKNO = '{key}'") for key in ('0101   ', 'a0901')]
        # CHAR(n) is padded to n wherever an expression reads it.
        cur.execute('CREATE TABLE FixedWidth (CODE CHAR(6))')
        cur.execute("INSERT INTO FixedWidth (CODE) VALUES ('ab')")
        fixed = [scalar(cur, f'SELECT {e} FROM FixedWidth') for e in ("'[' + CODE + ']'", 'DATALENGTH(CODE)',
                                                                       'LEN(CODE)')]
        found = scalar(cur, "SELECT count(*) FROM FixedWidth WHERE CODE = 'ab'")
    assert (kept, padded) == ('Wei? 王', [1, 1]), (kept, padded)
    assert fixed == ['[ab    ]', 6, 2] and found == 1, (fixed, found)


def a_rolled_back_delete_brings_back_what_its_trigger_removed():
    with connect() as c:
        cur = c.cursor()
        card(cur, 80171, 'deleted')
        cur.execute('BEGIN TRANSACTION')
        cur.execute('DELETE FROM CardInfo WHERE CARDNO = 80171')
        gone = scalar(cur, 'SELECT count(*) FROM CardLock WHERE CARDNO = 80171')
        cur.execute('ROLLBACK TRANSACTION')
        back = scalar(cur, 'SELECT count(*) FROM CardLock WHERE CARDNO = 80171')
    assert (gone, back) == (0, 1), (gone, back)


cases = [autocommit_off_drives_transactions_through_the_protocol,
         text_compares_as_chinese_prc_ci_as,
         row_locks_as_read_committed_takes_them,
         a_deadlock_chooses_a_victim_and_rolls_it_back,
         plus_beside_a_text_concatenates,
         constraint_errors_carry_sql_servers_numbers_and_classes,
         begin_transaction_nests_and_rollback_undoes_everything,
         the_session_answers_spid_and_version,
         the_connection_says_how_it_is_encrypted,
         set_options_and_a_query_in_one_batch,
         an_injected_deadlock_rolls_the_victims_transaction_back,
         injected_lock_time_out_and_dropped_connection,
         a_scan_waits_for_rows_another_session_changed_and_a_seek_does_not,
         a_reader_never_sees_an_uncommitted_change_unless_it_asks_to,
         a_batch_runs_statement_by_statement,
         named_transactions_savepoints_variables_and_output_parameters,
         functions_sql_server_has,
         parameters_as_sql_server_takes_them,
         an_attention_during_a_lock_wait_ends_the_wait,
         texts_as_a_chinese_varchar_keeps_them,
         a_rolled_back_delete_brings_back_what_its_trigger_removed]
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
