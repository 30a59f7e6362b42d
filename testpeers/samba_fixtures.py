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
DNS (the controller's own zones): two more controllers of EXAMPLE.TEST for
the locator, dc2 in the site Default-First-Site-Name beside dc1, and dc3
in no site's records; they are names only (nothing answers on them), with a
lower priority than dc1, so the locator names dc1.
"""
import sys

import ldb
from samba.ndr import ndr_pack
from samba.provision.sambadns import SRVRecord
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
    zone = "DC=_msdcs.example.test,CN=MicrosoftDNS,DC=ForestDnsZones," + str(db.domain_dn())
    for node, hosts in (("DC=_ldap._tcp.dc", ["dc2.example.test", "dc3.example.test"]),
                        ("DC=_ldap._tcp.Default-First-Site-Name._sites.dc", ["dc2.example.test"])):
        message = ldb.Message(ldb.Dn(db, node + "," + zone))
        message["dnsRecord"] = ldb.MessageElement([ndr_pack(SRVRecord(host, 389, priority=10)) for host in hosts],
                                                  ldb.FLAG_MOD_ADD, "dnsRecord")
        db.modify(message)
    db.transaction_commit()
except Exception:
    db.transaction_cancel()
    raise
print("fixtures loaded under", base)

# Security descriptors, read back through the directory code:
#   CN=Guarded      a container with a fixed protected descriptor (object entries
#                   with object and inherited-object types, audit entries)
# and descriptors.txt in the template: "DN<TAB>SDDL" as Samba itself writes
# the descriptors of a few provisioned objects, for comparing with the
# directory code's reading of the same attribute.
from samba.dcerpc import security
from samba.ndr import ndr_unpack

GUARDED_SDDL = ("O:BAG:BAD:PAI(OA;;RP;bf967a7f-0de6-11d0-a285-00aa003049e2;;PS)"
                "(OD;CI;WP;00299570-246d-11d0-a768-00aa006e0529;bf967aba-0de6-11d0-a285-00aa003049e2;WD)"
                "(A;;RPWPCRCCDCLCLORCWOWDSDDTSW;;;SY)(A;;RPLCLORC;;;AU)(A;;RC;;;S-1-5-21-1-2-3-500)"
                "S:PAI(OU;SA;WP;f30e3bbe-9ff0-11d1-b603-0000f80367c1;;WD)(AU;FA;SD;;;S-1-5-21-1-2-3-500)")
domain_sid = security.dom_sid(db.get_domain_sid())
guarded = ldb.Message(ldb.Dn(db, "CN=Guarded," + base))
guarded["objectClass"] = ldb.MessageElement("container", ldb.FLAG_MOD_ADD, "objectClass")
guarded["nTSecurityDescriptor"] = ldb.MessageElement(
    ndr_pack(security.descriptor.from_sddl(GUARDED_SDDL, domain_sid)), ldb.FLAG_MOD_ADD, "nTSecurityDescriptor")
db.add(guarded)
with open(target + "/descriptors.txt", "w") as out:
    for dn in (str(db.domain_dn()), base, "CN=Administrator,CN=Users," + str(db.domain_dn()), "CN=Guarded," + base):
        found = db.search(dn, scope=ldb.SCOPE_BASE, attrs=["nTSecurityDescriptor"])
        descriptor = ndr_unpack(security.descriptor, found[0]["nTSecurityDescriptor"][0])
        out.write("%s\t%s\n" % (dn, descriptor.as_sddl()))
print("descriptors written")
