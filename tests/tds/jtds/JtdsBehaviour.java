// A fourth, independent TDS client: jTDS (Debian's libjtds-java), which
// speaks TDS 7.1 ("TDS 8.0" in its words), runs against tds-sim: the login
// answered in the client's version, batches and RPC calls without the
// ALL_HEADERS of 7.2, parameters, a procedure's OUTPUT parameter, and a
// transaction.
// Usage: java -cp /usr/share/java/jtds.jar JtdsBehaviour.java PORT
import java.sql.CallableStatement;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.Statement;
import java.sql.Types;

public class JtdsBehaviour {
    static void check(boolean ok, String what) {
        if (!ok) throw new AssertionError(what);
        System.out.println("ok: " + what);
    }

    public static void main(String[] args) throws Exception {
        Class.forName("net.sourceforge.jtds.jdbc.Driver");
        String url = "jdbc:jtds:sqlserver://127.0.0.1:" + args[0] + "/Lock_IC;tds=8.0;prepareSQL=2;loginTimeout=5";
        try (Connection c = DriverManager.getConnection(url, "Daskel", "3157")) {
            check(c.getMetaData().getDatabaseProductName().contains("SQL Server"), "the login is accepted");
            try (Statement s = c.createStatement(); ResultSet r = s.executeQuery("SELECT DBVER, KEYSTR FROM SysPara")) {
                check(r.next() && r.getInt(1) == 282, "a batch's rows are read");
            }
            try (PreparedStatement p = c.prepareStatement("SELECT count(*) FROM ROOM WHERE LOCKNO = ?")) {
                p.setString(1, "0101");
                try (ResultSet r = p.executeQuery()) {
                    check(r.next() && r.getInt(1) == 1, "a parameter goes through sp_executesql");
                }
            }
            try (CallableStatement call = c.prepareCall("{call GetCardNo(?, ?)}")) {
                call.setInt(1, 917503);
                call.registerOutParameter(2, Types.INTEGER);
                call.execute();
                check(call.getInt(2) > 0, "GetCardNo's OUTPUT parameter comes back");
            }
            c.setAutoCommit(false);
            try (Statement s = c.createStatement()) {
                s.executeUpdate("INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, HOLDER) VALUES (70001, 9, 1, 'jtds')");
                c.rollback();
                try (ResultSet r = s.executeQuery("SELECT count(*) FROM CardInfo WHERE CARDNO = 70001")) {
                    check(r.next() && r.getInt(1) == 0, "a rolled-back insert is gone");
                }
            }
            c.commit();
        }
    }
}
