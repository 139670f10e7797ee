"""The served WSDL in a standard SOAP client: python3-zeep loads it from the
harness server over loopback and calls the operations that need no DIME.

Usage: /usr/bin/python3 zeep_client_test.py <zelmaintenance_testserver>
"""
import subprocess
import sys
import unittest

import zeep
import zeep.exceptions

SERVICE = '{http://www.zel.com/zelmaintenance.xsd/Service.wsdl}Service'


class ZeepClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline().split()
        if len(line) != 2 or line[0] != 'PORT':
            cls.server.kill()
            raise RuntimeError('harness did not start')
        cls.url = 'http://127.0.0.1:%s/' % line[1]
        cls.client = zeep.Client(cls.url + '?WSDL')
        cls.service = cls.client.create_service(SERVICE, cls.url)

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=10)

    def test_operations_of_the_description(self):
        names = set(self.client.wsdl.services['Service'].ports['Service'].binding._operations)
        self.assertEqual({'ServiceFetchInformation', 'LogCreateAndFetchCollection',
                          'LogCreateCollection', 'LogList', 'LogListCollections',
                          'LogFetchCollection', 'LogDeleteCollection',
                          'LogDeleteAllCollections', 'LogStatus'}, names)

    def test_service_information(self):
        info = self.service.ServiceFetchInformation()
        self.assertEqual('1.0', info.ServiceVersion)
        self.assertEqual('harness', info.Name)
        self.assertEqual('1.0.1.16', info.SoftwareVersion)

    def test_log_list(self):
        sources = self.service.LogList()
        self.assertEqual(['systemlogs'], [s.Type for s in sources])
        self.assertEqual(0, sources[0].DurationSeconds)

    def test_empty_lists_are_accepted(self):
        self.assertEqual([], self.service.LogListCollections())
        self.assertEqual([], self.service.LogStatus())

    def test_create_collection_and_deletions(self):
        sources = {'Source': [{'Type': 'systemlogs', 'StartTime': '', 'DurationSeconds': 5}]}
        self.assertEqual([], self.service.LogCreateCollection(Sources=sources))
        self.assertIsNone(self.service.LogDeleteCollection(LogFileName='x.zip'))
        self.assertIsNone(self.service.LogDeleteAllCollections())

    def test_fault_reaches_the_client(self):
        with self.assertRaises(zeep.exceptions.Fault) as fault:
            self.service.LogCreateCollection(Sources=None)
        self.assertIn('no logs for gathering provided', fault.exception.message)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
