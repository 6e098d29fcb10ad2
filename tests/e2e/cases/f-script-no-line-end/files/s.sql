select name from customer where cust_no = 1/
select name from customer/