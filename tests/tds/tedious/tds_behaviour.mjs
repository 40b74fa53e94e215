// A second, independent TDS client (tedious, from the npm registry) runs a
// table of SQL Server behaviours against tds-sim: what FreeTDS sees is not
// all a client relies on.
// Usage: node tds_behaviour.mjs BIN_DIR   (BIN_DIR holds tds-sim and lockdb-sim)
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import tedious from 'tedious';

const { Connection, Request, TYPES } = tedious;
const bin = process.argv[2];
const folder = mkdtempSync(join(tmpdir(), 'tds-behaviour-'));
execFileSync(join(bin, 'lockdb-sim'), ['init', folder], { stdio: 'ignore' });

// tds-sim on a free port; what it says of each login is in output().
async function startServer(args) {
  const child = spawn(join(bin, 'tds-sim'), ['--folder', folder, '--port', '0', '--password', 's3cret', ...args]);
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const port = await new Promise((resolve, reject) => {
    child.stdout.on('data', () => {
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => reject(new Error(`tds-sim ended: ${out}`)));
  });
  return { child, port, output: () => out };
}

const certificateFile = join(folder, 'tds-sim.pem');
const server = await startServer(['--write-certificate', certificateFile]);
const { port } = server;

// The server's error numbers during the login land in `errors`. Unencrypted
// unless asked; the server's certificate is trusted as it is unless `trust`
// is false, checked against `ca` when given (else the system's authorities).
function connect({ password = 's3cret', database = 'Lock_IC', errors = [], encrypt = false, ca, trust = !ca,
                   to = port } = {}) {
  const connection = new Connection({
    server: '127.0.0.1',
    authentication: { type: 'default', options: { userName: 'Daskel', password } },
    options: {
      port: to, database, encrypt, connectTimeout: 5000, trustServerCertificate: trust, serverName: 'localhost',
      ...(ca ? { cryptoCredentialsDetails: { ca } } : {}),
    },
  });
  connection.on('errorMessage', (info) => errors.push(info.number));
  return new Promise((resolve, reject) => {
    connection.on('connect', (err) => (err ? reject(err) : resolve(connection)));
    connection.connect();
  });
}

// Runs a statement; its rows as arrays of values, and the columns' metadata.
function run(connection, sql, parameters = []) {
  return new Promise((resolve, reject) => {
    const rows = [];
    let columns = [];
    const request = new Request(sql, (err) => (err ? reject(err) : resolve({ rows, columns })));
    for (const [name, type, value] of parameters) request.addParameter(name, type, value);
    request.on('columnMetadata', (c) => { columns = c; });
    request.on('row', (r) => rows.push(r.map((c) => c.value)));
    connection.execSql(request);
  });
}

function call(connection, procedure, inputs, outputs) {
  return new Promise((resolve, reject) => {
    const values = {};
    const request = new Request(procedure, (err) => (err ? reject(err) : resolve(values)));
    for (const [name, type, value] of inputs) request.addParameter(name, type, value);
    for (const [name, type] of outputs) request.addOutputParameter(name, type);
    request.on('returnValue', (name, value) => { values[name] = value; });
    connection.callProcedure(request);
  });
}

// The error numbers the server sent with a refused login.
async function loginRefusal(options) {
  const errors = [];
  try {
    (await connect({ ...options, errors })).close();
  } catch {
    return errors;
  }
  return ['accepted'];
}

const cases = [
  ['a wrong password is login failure 18456', async () => {
    const errors = await loginRefusal({ password: 'wrong' });
    if (!errors.includes(18456)) throw new Error(`got ${errors}`);
  }],
  ['an unknown database is 4060', async () => {
    const errors = await loginRefusal({ database: 'Lock_None' });
    if (!errors.includes(4060)) throw new Error(`got ${errors}`);
  }],
  ['Chinese text as varchar and as nvarchar parameters comes back whole', async () => {
    const c = await connect();
    await run(c, 'INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (@n, @h)', [['n', TYPES.Int, 70001], ['h', TYPES.VarChar, '张三']]);
    await run(c, 'INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (@n, @h)', [['n', TYPES.Int, 70002], ['h', TYPES.NVarChar, '李四丰']]);
    const { rows } = await run(c, 'SELECT HOLDER FROM CardInfo WHERE CARDNO >= 70001 ORDER BY CARDNO');
    c.close();
    if (JSON.stringify(rows) !== JSON.stringify([['张三'], ['李四丰']])) throw new Error(JSON.stringify(rows));
  }],
  ['a text longer than its column is refused with 8152, nothing stored', async () => {
    const c = await connect();
    const n = await run(c, 'INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (@n, @h)',
      [['n', TYPES.Int, 70003], ['h', TYPES.NVarChar, '张'.repeat(26)]]).then(() => 'accepted', (e) => e.number);
    const { rows } = await run(c, 'SELECT count(*) FROM CardInfo WHERE CARDNO = 70003');
    c.close();
    if (n !== 8152 || rows[0][0] !== 0) throw new Error(`got ${n}, ${rows[0][0]} rows`);
  }],
  ['varchar keeps the database code page: a character outside it becomes ?', async () => {
    const c = await connect();
    await run(c, 'INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (@n, @h)', [['n', TYPES.Int, 70004], ['h', TYPES.NVarChar, 'Jürgen 😀']]);
    const { rows } = await run(c, 'SELECT HOLDER FROM CardInfo WHERE CARDNO = 70004');
    c.close();
    if (rows[0][0] !== 'Jürgen ?') throw new Error(JSON.stringify(rows));
  }],
  ['what SQLite takes and SQL Server refuses is refused with SQL Server\'s number', async () => {
    const c = await connect();
    const table = [
      ['SELECT CARDNO FROM CardInfo LIMIT 1', 102],
      ["SELECT 'a' || 'b'", 102],
      ['SELECT CARDNO FROM CardInfo WHERE HOLDER = "nobody"', 207],
      ['SET NO_SUCH_OPTION ON', 195],
      ['ROLLBACK TRANSACTION', 3903],
    ];
    const got = [];
    for (const [sql] of table) got.push(await run(c, sql).then(() => 'accepted', (e) => e.number));
    c.close();
    const expected = table.map(([, n]) => n);
    if (JSON.stringify(got) !== JSON.stringify(expected)) throw new Error(`got ${JSON.stringify(got)}`);
  }],
  ['a value of the wrong type is refused: 245, 8115, 241', async () => {
    const c = await connect();
    const table = [
      ["INSERT INTO CardInfo (CARDNO, BEDNO) VALUES (70008, 'two')", 245],
      ['INSERT INTO CardInfo (CARDNO, BEDNO) VALUES (70008, 3000000000)', 8115],
      ["INSERT INTO CardInfo (CARDNO, STARTTIME) VALUES (70008, 'tomorrow')", 241],
    ];
    const got = [];
    for (const [sql] of table) got.push(await run(c, sql).then(() => 'accepted', (e) => e.number));
    const { rows } = await run(c, 'SELECT count(*) FROM CardInfo WHERE CARDNO = 70008');
    c.close();
    if (JSON.stringify(got) !== '[245,8115,241]' || rows[0][0] !== 0) throw new Error(`got ${JSON.stringify(got)}, ${rows[0][0]} rows`);
  }],
  ["N'' literals, and transactions: a rolled-back row is gone, a committed one stays", async () => {
    const c = await connect();
    await run(c, 'BEGIN TRANSACTION');
    await run(c, "INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (70005, N'王五')");
    await run(c, 'ROLLBACK TRANSACTION');
    await run(c, 'SET IMPLICIT_TRANSACTIONS ON');
    await run(c, "INSERT INTO CardInfo (CARDNO, HOLDER) VALUES (70006, N'赵六')");
    await run(c, 'IF @@TRANCOUNT > 0 COMMIT TRAN');
    const { rows } = await run(c, 'SELECT CARDNO, HOLDER FROM CardInfo WHERE CARDNO IN (70005, 70006)');
    await run(c, 'IF @@TRANCOUNT > 0 COMMIT TRAN');
    c.close();
    if (JSON.stringify(rows) !== JSON.stringify([[70006, '赵六']])) throw new Error(JSON.stringify(rows));
  }],
  ['a datetime keeps its milliseconds, to 1/300 s', async () => {
    const c = await connect();
    const when = new Date(Date.UTC(2040, 0, 5, 14, 0, 7, 123));
    await run(c, 'INSERT INTO CardInfo (CARDNO, STARTTIME) VALUES (70007, @t)', [['t', TYPES.DateTime, when]]);
    const { rows } = await run(c, 'SELECT STARTTIME FROM CardInfo WHERE CARDNO = 70007');
    c.close();
    if (!(rows[0][0] instanceof Date) || rows[0][0].getTime() !== when.getTime()) throw new Error(String(rows[0][0]));
  }],
  ['a text column describes itself with its declared size', async () => {
    const c = await connect();
    const { columns } = await run(c, 'SELECT HOLDER, LOCKNO FROM CardInfo, CardLock WHERE 1=0');
    c.close();
    const sizes = columns.map((m) => m.dataLength);
    if (JSON.stringify(sizes) !== '[50,20]') throw new Error(`sizes ${JSON.stringify(sizes)}`);
  }],
  ['a procedure answers through its output parameter', async () => {
    const c = await connect();
    const values = await call(c, 'GetCardNo', [['MaxNo', TYPES.Int, 99999]], [['CardNo', TYPES.Int]]);
    c.close();
    if (!(values.CardNo > 0)) throw new Error(JSON.stringify(values));
  }],
  ['a procedure refuses an argument too many (8144) and one it does not know (8145)', async () => {
    const c = await connect();
    const got = [];
    for (const inputs of [
      [['MaxNo', TYPES.Int, 99999], ['Extra', TYPES.Int, 1], ['More', TYPES.Int, 2]],
      [['MaxNumber', TYPES.Int, 99999]],
    ]) got.push(await call(c, 'GetCardNo', inputs, [['CardNo', TYPES.Int]]).then(() => 'accepted', (e) => e.number));
    c.close();
    if (JSON.stringify(got) !== '[8144,8145]') throw new Error(`got ${JSON.stringify(got)}`);
  }],
  ['two connections are served at once', async () => {
    const [a, b] = await Promise.all([connect(), connect()]);
    const [ra, rb] = await Promise.all([run(a, 'SELECT count(*) FROM ROOM'), run(b, 'SELECT count(*) FROM SysPara')]);
    a.close();
    b.close();
    // count(*) is an int, as SQL Server types it (tedious gives a bigint as a string).
    if (!(ra.rows[0][0] > 0 && rb.rows[0][0] === 1)) throw new Error(JSON.stringify([ra.rows, rb.rows]));
  }],
  ['encryption: everything over TLS 1.2, the certificate checked against the one tds-sim made', async () => {
    const c = await connect({ encrypt: true, ca: readFileSync(certificateFile) });
    const { rows } = await run(c, 'SELECT @name', [['name', TYPES.NVarChar, '张三']]);
    c.close();
    if (rows[0][0] !== '张三') throw new Error(JSON.stringify(rows));
    if (!server.output().includes('login of Daskel, TLSv1.2, everything encrypted')) throw new Error(server.output());
  }],
  ['encryption: a self-signed certificate the client does not trust ends the connection', async () => {
    const refused = await connect({ encrypt: true, trust: false }).then((c) => { c.close(); return null; },
      (e) => e.message);
    if (!refused || !/self[- ]signed certificate/i.test(refused)) throw new Error(`got ${refused}`);
  }],
  ['encryption: a server that requires it turns away a client that cannot', async () => {
    const forced = await startServer(['--encryption', 'required']);
    try {
      const refused = await connect({ to: forced.port }).then((c) => { c.close(); return null; }, (e) => e.message);
      if (!refused || !/requires encryption/.test(refused)) throw new Error(`got ${refused}`);
      const c = await connect({ to: forced.port, encrypt: true });
      const { rows } = await run(c, 'SELECT count(*) FROM SysPara');
      c.close();
      if (rows[0][0] !== 1) throw new Error(JSON.stringify(rows));
    } finally {
      forced.child.kill('SIGTERM');
    }
  }],
];

let failures = 0;
for (const [name, body] of cases) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures += 1;
    console.log(`FAIL ${name}: ${e.message}`);
  }
}
server.child.kill('SIGTERM');
rmSync(folder, { recursive: true, force: true });
console.log(failures ? `tds-sim against tedious: ${failures} failed` : 'tds-sim against tedious: ok');
process.exit(failures ? 1 : 0);
