"""Loads the directory tests' objects into a freshly provisioned template.

usage: samba_fixtures.py <template folder>

Writes straight into the template's database (the controller is not running
yet) in one transaction, so thousands of objects cost about a second.
Objects, all under OU=Tests,DC=example,DC=test:
  OU=Many         2,500 contacts c0000..c2499 (searches that cross pages)
  CN=Big          a group whose member holds the 2,500 contacts
  CN=Thousand     a group with exactly 1,000 members (one full ranged round)
  CN=One          a group with one member
  CN=Empty        a group without members
  CN=John         a contact (the groups' groupType is negative)
  CN=Smith\\, John and CN=Slash/Name   contacts whose names need escaping
"""
import sys

import ldb
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB

target = sys.argv[1]
lp = LoadParm()
lp.load(target + "/etc/smb.conf")
db = SamDB(url=target + "/private/sam.ldb", session_info=system_session(), lp=lp)
base = "OU=Tests," + str(db.domain_dn())


def add(dn, **attrs):
    message = ldb.Message(ldb.Dn(db, dn))
    for name, value in attrs.items():
        message[name] = ldb.MessageElement(value, ldb.FLAG_MOD_ADD, name)
    db.add(message)


db.transaction_start()
try:
    add(base, objectClass="organizationalUnit")
    add("OU=Many," + base, objectClass="organizationalUnit")
    contacts = []
    for i in range(2500):
        dn = "CN=c%04d,OU=Many,%s" % (i, base)
        add(dn, objectClass="contact", description="bulk contact %d" % i)
        contacts.append(dn)
    add("CN=Big," + base, objectClass="group", member=contacts)
    add("CN=Thousand," + base, objectClass="group", member=contacts[:1000])
    add("CN=One," + base, objectClass="group", member=contacts[:1])
    add("CN=Empty," + base, objectClass="group")
    add("CN=John," + base, objectClass="contact", description="plain contact")
    add("CN=Smith\\, John," + base, objectClass="contact")
    add("CN=Slash/Name," + base, objectClass="contact")
    db.transaction_commit()
except Exception:
    db.transaction_cancel()
    raise
print("fixtures loaded under", base)
