"""The lock vendor's own software on the lock database, as it runs at a
hotel beside the front desks: it opens a transaction on a room's cards,
holds it a while, commits, pauses, and again, until its standard input closes.
Usage: /usr/bin/python3 lock_software.py PORT ROOM HOLD_SECONDS PAUSE_SECONDS
Prints how often it held the room and how often it lost (deadlock, lock wait).
"""
import select
import sys
import time

import pytds

port, room, hold, pause = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
held = lost = 0
with pytds.connect(server='127.0.0.1', port=port, database='Lock_IC', user='Daskel', password='3157',
                   autocommit=True, login_timeout=5, timeout=30) as connection:
    cursor = connection.cursor()
    while True:
        try:
            cursor.execute('BEGIN TRANSACTION')
            cursor.execute("UPDATE CardInfo SET ISSUER = ISSUER WHERE CARDNO IN "
                           f"(SELECT CARDNO FROM CardLock WHERE LOCKNO = '{room}')")
            time.sleep(hold)
            cursor.execute('COMMIT TRANSACTION')
            held += 1
        except pytds.tds_base.DatabaseError:
            lost += 1
            cursor.execute('IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION')
        ready, _, _ = select.select([sys.stdin], [], [], pause)
        if ready and not sys.stdin.read(1):
            break
print(f'lock software: held room {room} {held} times, lost {lost} times', flush=True)
