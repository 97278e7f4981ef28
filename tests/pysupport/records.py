"""A station's records as the tests read and write them behind its back."""
import sqlite3


def records_sql(database, query, params=()):
    """The rows of one statement on the records, committed; a writer that
    holds them is waited for (30 s)."""
    db = sqlite3.connect(database, timeout=30)
    try:
        rows = db.execute(query, params).fetchall()
        db.commit()
        return rows
    finally:
        db.close()
